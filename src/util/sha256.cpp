#include "util/sha256.h"

#include <openssl/evp.h>

#include <fmt/format.h>

namespace qel {

std::string sha256Digest(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Cannot fail for a built-in digest with a buffer of EVP_MAX_MD_SIZE.
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string sha256Hex(std::string_view data) {
  std::string hex;
  for (unsigned char byte : sha256Digest(data)) hex += fmt::format("{:02x}", byte);
  return hex;
}

}  // namespace qel
