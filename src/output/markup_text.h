#pragma once

#include <string>
#include <string_view>

namespace qel::output {

// text fit for HTML text and for a quoted attribute value: markup characters and both quotes as
// character references, control characters but tab and line feed and bytes that are not UTF-8
// replaced by U+FFFD.
std::string htmlEscaped(std::string_view text);

// text fit for an XML attribute or element: markup characters escaped, line feed, tab and carriage
// return as character references (an attribute value keeps them so), characters XML cannot hold
// and bytes that are not UTF-8 replaced by U+FFFD.
std::string xmlEscaped(std::string_view text);

// JSON text fit for the inside of a <script type="application/json"> element: "<", ">" and "&"
// (which could end the element or open a comment) and U+2028, U+2029 as JSON escapes. Any of them
// stands inside a JSON string, where the escape means the same character.
std::string scriptData(std::string_view json);

}  // namespace qel::output
