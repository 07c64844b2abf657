#pragma once

#include <string>
#include <string_view>

namespace qel {

// The HMAC-SHA1 of data under key, its 20 bytes: what ssh hashes known host names with.
std::string hmacSha1(std::string_view key, std::string_view data);

}  // namespace qel
