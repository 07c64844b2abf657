#include "cli/entry.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <stop_token>

#include "app/deployment_run.h"
#include "cli/options.h"
#include "cli/stop_signals.h"
#include "util/cancel.h"
#include "util/format.h"

namespace qel::cli {

namespace {

// A command killed because the run was interrupted ends like any failed command, with status -1;
// the message then also says that the run was cancelled.
Error noteCancellation(Error error, const std::stop_source& stop) {
  if (!stop.stop_requested() || error.is(kCancelled)) return error;
  // An interrupted run never reports success, even when the steps after the signal only described
  // their work (a dry run) or tolerated the failure.
  if (!error) return kCancelled;
  return Error::wrap(error.message(), kCancelled);
}

// The progress line rewrites the last line of a terminal; a trace, a pipe, a file or a terminal
// that cannot move the cursor gets none.
bool wantsProgressLine(bool debug) {
  const char* term = std::getenv("TERM");
  return !debug && ::isatty(STDERR_FILENO) == 1 && term != nullptr && *term != '\0' &&
         std::string_view(term) != "dumb";
}

}  // namespace

Error entry(const std::vector<std::string>& arguments, std::string_view version) {
  std::string deploymentPath;
  bool dryRun = false;
  bool debug = false;
  bool printVersion = false;
  OptionSet options("qel-installer", std::cerr);
  options.text("deployment", &deploymentPath, "path to deployment configuration");
  options.flag("dry-run", &dryRun, "print planned actions without applying changes");
  options.flag("debug", &debug, "print detailed execution diagnostics");
  options.flag("version", &printVersion, "print version and exit");
  if (Error error = options.parse(arguments)) return error;
  if (!options.rest().empty()) {
    return Error("unexpected arguments: " + formatList(options.rest()));
  }
  if (printVersion) {
    std::cout << version << std::endl;
    return {};
  }

  // Each report line reaches a log file or pipe as soon as it is written, not when the run ends.
  std::cout << std::unitbuf;
  std::stop_source stop;
  StopSignalWatcher watcher(stop);
  Error error = app::run(stop.get_token(), app::Options{.deploymentPath = deploymentPath,
                                                        .dryRun = dryRun,
                                                        .debug = debug,
                                                        .progressLine = wantsProgressLine(debug)});
  return noteCancellation(std::move(error), stop);
}

}  // namespace qel::cli
