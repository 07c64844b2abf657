/*
 * Runs the command line through entry and turns its outcome into the process's exit status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli/entry.h"
#include "cli/error_line.h"
#include "cli/stop_signals.h"
#include "exec/open_files_limit.h"
#include "qel_version.h"

int main(int argc, char** argv) {
  qel::exec::raiseOpenFilesLimit();
  qel::cli::blockStopSignals();
  qel::run::RunOutcome outcome =
      qel::cli::entry(std::vector<std::string>(argv + 1, argv + argc), kVersionText);
  if (outcome.error) {
    // Buffered output goes out first, so the error line follows it.
    std::fflush(stdout);
    std::fputs(qel::cli::errorLine(outcome.error).c_str(), stderr);
  }
  return outcome.exitStatus;
}
