#pragma once

#include <cstddef>
#include <string_view>

namespace qel::platform {

// The family of operating systems a target belongs to, read from its os-release file. What differs
// between the families lives in family_traits; code that tells them apart itself switches over
// every one of them without a default, so a new family is a compile error where it has to be
// handled, or names the one family that a rule is for.
enum class OSFamily { kDebian, kRedHat, kSuse, kUnknown };

// The number of families with a row in the family table: kUnknown stays last and has none.
inline constexpr std::size_t kFamilyCount = static_cast<std::size_t>(OSFamily::kUnknown);

// "Debian", "RedHat", "Suse" or "Unknown": the family as the qeli_os_family variable and the
// messages write it.
std::string_view osFamilyName(OSFamily family);

}  // namespace qel::platform
