/*
 * Decides from a key's name whether its value has to be hidden, and if so gives kMask in its
 * place.
 */
#include "exec/sensitive.h"

#include <algorithm>
#include <array>

#include "util/strings.h"

namespace qel::exec {
namespace {

// Looked for anywhere in the lower-cased key, so entries must be lower case: DB_PASSWORD already
// matches "pass".
constexpr std::array<std::string_view, 7> kSensitiveParts = {
    "pass", "password", "secret", "token", "cookie", "private_key", "ssh_pass"};

}  // namespace

bool isSensitiveKey(std::string_view key) {
  std::string lower = toLower(key);
  return std::ranges::any_of(kSensitiveParts,
                             [&](std::string_view part) { return contains(lower, part); });
}

std::string maskValueForKey(std::string_view key, std::string_view value) {
  return std::string(isSensitiveKey(key) ? kMask : value);
}

}  // namespace qel::exec
