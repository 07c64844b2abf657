#pragma once

#include <string_view>

#include "util/value.h"

namespace qel::config {

// Resolves a plain scalar as the inventory's own tool loads YAML, by the YAML 1.1 types:
//   ~ null Null NULL and the empty text                           -> null
//   yes no on off true false, each also Capitalised and UPPER      -> boolean (y and n stay texts)
//   0b1010, 0777 (octal), 0x1F, 1_000, 1:30 (base 60)              -> integer
//   1.5, 1., .5, 1.0e+3 (the exponent needs its sign), 1:30.5,
//   .inf, -.inf, .nan in three spellings                           -> double
//   anything else (1e3, 0o17, 09, dates too)                       -> text
// An integer beyond 64 bits stays a text.
Value resolveYaml11Scalar(std::string_view text);

}  // namespace qel::config
