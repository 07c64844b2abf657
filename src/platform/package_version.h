#pragma once

#include <string_view>

namespace qel::platform {

// Whether text may name a package version on every family: it starts with a letter or a digit and
// holds only letters, digits and ". + ~ : _ -", which every Debian and RPM version does. Nothing
// else may reach a package manager's command line as a version.
bool isPackageVersionText(std::string_view text);

// rpm's ordering of two versions ("[epoch:]version[-release]"): negative when a sorts before b,
// zero when rpm holds them equal, positive after.
int compareRpmVersions(std::string_view a, std::string_view b);

}  // namespace qel::platform
