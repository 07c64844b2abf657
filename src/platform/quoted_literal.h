#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qel::platform {

// The content of a quoted literal that makes up the whole of text, or nothing when text is not one:
// - "double quotes", with the escapes \a \b \f \n \r \t \v \\ \" \ooo \xhh \uhhhh \Uhhhhhhhh and
//   neither an unescaped double quote nor a line feed inside;
// - `back quotes`, verbatim apart from carriage returns, which are removed, with no back quote
//   inside;
// - 'single quotes' around one character or one escape (\' instead of \"), or around nothing.
// Bytes that are not valid UTF-8 come out as U+FFFD, except in back quotes and when produced by an
// octal or \x escape.
std::optional<std::string> unquoteLiteral(std::string_view text);

}  // namespace qel::platform
