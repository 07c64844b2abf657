/*
 * Rewrites marked texts in place in a single pass, so a decoded value that is itself marked Base64
 * is not decoded further.
 */
#include "config/decode_vars.h"

#include "util/base64.h"

namespace qel::config {

void decodeVars(Vars& vars) {
  for (auto& [key, value] : vars.entries()) {
    const std::string* text = value.as<std::string>();
    if (text == nullptr) continue;
    std::optional<std::string> decoded = decodeBase64(*text);
    if (!decoded || !decoded->starts_with(kBase64Marker)) continue;
    value = Value(decoded->substr(kBase64Marker.size()));
  }
}

}  // namespace qel::config
