#pragma once

#include <cstddef>
#include <string_view>

namespace qel::platform {

// The family of operating systems a target belongs to, read from its os-release file. What differs
// between the families is in their rows of the family table (family_traits), one for every family
// before kUnknown, so that a new family does not build until its row exists; the code that acts on
// a difference reads the row, and only the name below switches over the families. kUnknown stays
// last and has no row.
enum class OSFamily { kDebian, kRedHat, kSuse, kUnknown };

// The number of families with a row in the family table.
inline constexpr std::size_t kFamilyCount = static_cast<std::size_t>(OSFamily::kUnknown);

// "Debian", "RedHat", "Suse" or "Unknown": the family as the qeli_os_family variable and the
// messages write it.
std::string_view osFamilyName(OSFamily family);

}  // namespace qel::platform
