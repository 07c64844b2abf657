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
//   2001-12-14 21:59:43.10 -5 and the other timestamps with a time -> text as the tool prints
//                                     the datetime: 2001-12-14T21:59:43.100000-05:00
//   anything else (1e3, 0o17, 09, a date alone)                    -> text
// An integer beyond 64 bits stays a text.
Value resolveYaml11Scalar(std::string_view text);

}  // namespace qel::config
