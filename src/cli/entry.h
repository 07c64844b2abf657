#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/deployment_run.h"

namespace qel::cli {

// The installer's command line: parses the arguments after the program name, prints version or
// carries out the deployment run under a stop that SIGINT and SIGTERM request. The usage text and
// parse messages go to standard error, the version and the report to standard output. Returns the
// exit status and the error that the caller prints last; an output file that a failed run could
// not write is reported on a line of its own before that.
run::RunOutcome entry(const std::vector<std::string>& arguments, std::string_view version);

}  // namespace qel::cli
