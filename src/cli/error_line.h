#pragma once

#include <string>

#include "util/error.h"

namespace qel::cli {

// "qel-installer: <message>" and a line feed: the line standard error ends with when a run fails,
// and the lines before it that report a failed output file. A message that holds line breaks (what
// ssh or a package manager said) stays on one line, so that the last line of standard error is
// the whole error; the recap, the events and the JUnit report keep the text as it came.
std::string errorLine(const Error& error);

}  // namespace qel::cli
