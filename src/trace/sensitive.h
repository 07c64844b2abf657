#pragma once

#include <string>
#include <string_view>

namespace qel::trace {

// What the trace prints in place of a secret.
inline constexpr std::string_view kMask = "***";

// Whether the trace hides what travels under key: true when the lower-case key contains "pass",
// "password", "secret", "token", "cookie", "private_key" or "ssh_pass" anywhere. Only the key
// decides; values are never inspected.
bool isSensitiveKey(std::string_view key);

// "***" when key is sensitive, value otherwise.
std::string maskValueForKey(std::string_view key, std::string_view value);

}  // namespace qel::trace
