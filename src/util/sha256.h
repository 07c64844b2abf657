#pragma once

#include <string>
#include <string_view>

namespace qel {

// The SHA-256 digest of data as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);

// The SHA-256 digest of data, its 32 bytes.
std::string sha256Digest(std::string_view data);

}  // namespace qel
