#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel {

// Length of the UTF-8 sequence starting at text[i] (1 for an ASCII byte), or 0 when the bytes there
// are not a valid sequence: overlong forms, surrogates and code points beyond U+10FFFF are invalid.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

bool isValidUtf8(std::string_view text);

// Appends the UTF-8 form of a code point; the caller guarantees it is at most U+10FFFF and not a
// surrogate.
void appendUtf8(std::string& text, char32_t codePoint);

// The columns text takes on a terminal, counted as one per code point (and per byte that is not
// valid UTF-8); wide characters are not told apart.
std::size_t utf8Columns(std::string_view text);

// The longest beginning of text that takes at most columns columns, cut between code points.
std::string_view utf8Prefix(std::string_view text, std::size_t columns);

}  // namespace qel
