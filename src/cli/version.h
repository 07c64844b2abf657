#pragma once

#include <string_view>

namespace qel::cli {

// The version of this build: the description of the checkout it was built from, or the project's
// version when it was built outside one.
std::string_view versionText();

}  // namespace qel::cli
