#pragma once

#include <string_view>

#include "util/error.h"
#include "util/value.h"

namespace qel::config {

// The tag the YAML reader gives a plain scalar without an explicit tag; a quoted or block scalar
// gets "!".
inline constexpr std::string_view kPlainTag = "?";

// Resolves a scalar into an untyped value by the YAML 1.2 core schema. Plain scalars:
//   ~ null Null NULL and the empty text            -> null
//   true True TRUE false False FALSE               -> boolean (yes/no/on/off stay texts)
//   [-+]?[0-9]+, 0o[0-7]+, 0x[0-9a-fA-F]+           -> signed 64-bit integer, or unsigned when
//                                                     positive and beyond the signed range
//   [-+]?(.[0-9]+|[0-9]+(.[0-9]*)?)([eE][-+]?[0-9]+)? and [-+]?.inf, .nan in three spellings
//                                                   -> double
//   anything else (dates and times too)            -> text
// A decimal integer beyond the 64-bit ranges becomes a double; octal and hexadecimal ones, and
// numbers a double cannot hold, stay texts. Quoted scalars and !!str are texts; !!null, !!bool,
// !!int and !!float demand a value of their kind (!!float also takes an integer form) and fail
// otherwise; any other tag leaves the text as it is.
Expected<Value> resolveScalar(std::string_view tag, std::string_view text);

}  // namespace qel::config
