#pragma once

#include <string_view>

#include "config/vars.h"

namespace qel::config {

// The marker that an operator puts, Base64-encoded together with the value, in front of a text
// value of the deployment file.
inline constexpr std::string_view kBase64Marker = "[BASE64]";

// Replaces every text value that is valid Base64 of the marker followed by some bytes with those
// bytes. Texts that are not Base64, or decode to something without the marker, are left as written;
// values of other kinds (nested lists and mappings included) are not looked at.
void decodeVars(Vars& vars);

}  // namespace qel::config
