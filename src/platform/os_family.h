#pragma once

#include <string_view>

namespace qel::platform {

// The family of operating systems a target belongs to, read from its os-release file. Code that
// handles the families switches over every one of them, so a new family is a compile error in
// each place that has to learn it.
enum class OSFamily { kDebian, kRedHat, kSuse, kUnknown };

// "Debian", "RedHat", "Suse" or "Unknown": the family as the qeli_os_family variable and the
// messages write it.
std::string_view osFamilyName(OSFamily family);

}  // namespace qel::platform
