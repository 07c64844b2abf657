#pragma once

#include <string>
#include <string_view>

#include "util/value.h"

namespace qel {

// The default textual form of a value ("%v"): texts as they are, integers in decimal, booleans as
// true/false, floats by formatFloat, lists as "[a b]", maps as "map[a:1 b:2]" in key order, null
// as "<nil>".
std::string formatValue(const Value& value);

// The shortest decimal form that reads back as the same double, written plainly when the decimal
// exponent lies in [-4, 6) and otherwise as d.ddde+XX; "+Inf", "-Inf", "NaN".
std::string formatFloat(double value);

// A text in double quotes with backslash escapes ("%q"): \a \b \f \n \r \t \v \\ \", other control
// characters and bytes that are not valid UTF-8 as \xNN, DEL as \x7f, C1 controls and
// the no-break space as \u00NN.
std::string quote(std::string_view text);

// A list of words in brackets, separated by single blanks, without quoting: [a b c].
std::string formatList(const Value::StringList& words);

}  // namespace qel
