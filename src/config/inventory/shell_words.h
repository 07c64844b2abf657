#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace qel::config {

// A host line of an INI inventory split into words as the inventory's tool splits it (Python's
// shlex in POSIX mode, comments on): blanks separate words; single quotes keep everything; double
// quotes keep everything but a backslash before " or \; a backslash outside quotes keeps the next
// character; quotes join the pieces of one word and drop out; "#" outside quotes ends the line.
// Fails on an unclosed quote or a backslash at the end, without quoting the line: it may hold a
// secret.
Expected<std::vector<std::string>> splitShellWords(std::string_view line);

}  // namespace qel::config
