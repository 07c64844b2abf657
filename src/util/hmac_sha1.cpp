#include "util/hmac_sha1.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace qel {

std::string hmacSha1(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Cannot fail for a built-in digest with a buffer of EVP_MAX_MD_SIZE.
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace qel
