#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "util/error.h"

namespace qel::platform {

// The key/value pairs of an os-release file, quotes already resolved.
using OSReleaseValues = std::map<std::string, std::string>;

// Longest line accepted, in bytes without its line feed; a longer line is an error.
inline constexpr std::size_t kMaxOSReleaseLineLength = 65535;

// Reads an os-release file of the local host. Fails with the system's error when the file cannot
// be opened or read, on a line longer than kMaxOSReleaseLineLength, and when ID is absent or
// empty.
Expected<OSReleaseValues> parseOSRelease(const std::string& path);

// The same for os-release text obtained elsewhere, such as from a target.
Expected<OSReleaseValues> parseOSReleaseContent(std::string_view text);

}  // namespace qel::platform
