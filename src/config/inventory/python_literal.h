#pragma once

#include <string_view>

#include "util/error.h"
#include "util/value.h"

namespace qel::config {

// What the inventory's own tool makes of a value in an INI inventory: the Python literal the text
// spells (numbers in every Python form, True, False, None, strings with their prefixes, escapes and
// implicit concatenation, lists, tuples as lists, dicts), and the text itself when it spells none,
// as Python's ast.literal_eval decides. A literal with no untyped counterpart (a set, a complex
// number, an integer beyond 64 bits) fails, naming only its kind: the text may be a secret.
Expected<Value> evalPythonLiteral(std::string_view text);

}  // namespace qel::config
