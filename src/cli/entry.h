#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace qel::cli {

// The installer's command line: parses the arguments after the program name, prints the version or
// carries out the deployment run under a stop that SIGINT and SIGTERM request. The usage text and
// parse messages go to standard error, the version and the report to standard output. Returns the
// error that the caller prints.
Error entry(const std::vector<std::string>& arguments);

}  // namespace qel::cli
