#pragma once

#include <string_view>

namespace qel::config {

// The objects the inventory's own tool writes in JSON for values it must not show or evaluate:
// {"__ansible_vault": "<encrypted text>"} and {"__ansible_unsafe": "<text>"}, read back as a
// vault-encrypted value and as a plain text.
inline constexpr std::string_view kVaultObjectKey = "__ansible_vault";
inline constexpr std::string_view kUnsafeObjectKey = "__ansible_unsafe";

}  // namespace qel::config
