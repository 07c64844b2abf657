#include "cli/entry.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "cli/error_line.h"
#include "cli/options.h"
#include "cli/stop_signals.h"
#include "files/local_file_system.h"
#include "output/event_log.h"
#include "output/junit_report.h"
#include "run/run_selection.h"
#include "util/format.h"

namespace qel::cli {

namespace {

// The progress line rewrites the last line of a terminal; a trace, a pipe, a file or a terminal
// that cannot move the cursor gets none.
bool wantsProgressLine(bool debug) {
  const char* term = std::getenv("TERM");
  return !debug && ::isatty(STDERR_FILENO) == 1 && term != nullptr && *term != '\0' &&
         std::string_view(term) != "dumb";
}

run::RunOutcome failure(Error error) { return {.exitStatus = 1, .error = std::move(error)}; }

}  // namespace

run::RunOutcome entry(const std::vector<std::string>& arguments, std::string_view version) {
  std::string deploymentPath;
  std::string eventsPath;
  std::string junitPath;
  bool dryRun = false;
  bool diff = false;
  bool debug = false;
  bool detailedExitCode = false;
  bool printVersion = false;
  std::chrono::milliseconds stopGrace = std::chrono::seconds(60);
  std::string limit;
  std::string retryPath;
  OptionSet options("qel-installer", std::cerr);
  options.text("deployment", &deploymentPath, "path to deployment configuration");
  options.flag("dry-run", &dryRun, "print planned actions without applying changes");
  options.flag("diff", &diff, "show what each step changes or would change, secrets masked");
  options.flag("debug", &debug, "print detailed execution diagnostics");
  options.text("events", &eventsPath, "write the run's events to this file as JSON Lines");
  options.text("junit", &junitPath, "write a JUnit XML report to this file when the run ends");
  options.flag("detailed-exitcode", &detailedExitCode,
               "exit with status 2 when the run succeeded and changed something");
  options.text("limit", &limit,
               "run only the targets these names or shell patterns select, comma-separated, or "
               "@FILE with one a line");
  options.text("retry", &retryPath,
               "run only the targets that the run recorded in this events file left to do");
  options.duration("stop-grace", &stopGrace,
                   "how long a stopped run waits for its running commands before it kills them "
                   "(default 60s)");
  options.flag("version", &printVersion, "print version and exit");
  if (Error error = options.parse(arguments)) return failure(error);
  if (!options.rest().empty()) {
    return failure(Error("unexpected arguments: " + formatList(options.rest())));
  }
  if (printVersion) {
    std::cout << version << std::endl;
    return {};
  }

  auto secrets = std::make_shared<trace::LearnedSecrets>();
  run::Options run{.deploymentPath = deploymentPath,
                   .dryRun = dryRun,
                   .debug = debug,
                   .diff = diff,
                   .progressLine = wantsProgressLine(debug),
                   .version = std::string(version),
                   .detailedExitCode = detailedExitCode,
                   .secrets = secrets};
  // The events file to retry is read whole first: -events may name the same path.
  if (!limit.empty() || !retryPath.empty()) {
    files::LocalFileSystem files;
    std::optional<run::TargetSelection> selection;
    if (!limit.empty()) {
      Expected<run::TargetSelection> parsed = run::TargetSelection::parse({}, files, limit);
      if (!parsed) return failure(parsed.error());
      selection = std::move(*parsed);
    }
    std::optional<run::RetryRecord> retry;
    if (!retryPath.empty()) {
      Expected<run::RetryRecord> record = run::readRetryRecord({}, files, retryPath);
      if (!record) return failure(record.error());
      retry = std::move(*record);
    }
    run.selection = std::make_shared<run::RunSelection>(std::move(selection), std::move(retry));
  }
  run.eventsPath = eventsPath;
  std::shared_ptr<output::EventLog> eventLog;
  if (eventsPath == "-") {
    return failure(Error("-events cannot write to standard output, which carries the report"));
  }
  if (!eventsPath.empty()) {
    Expected<FileDescriptor> file = output::openEventFile(eventsPath);
    if (!file) return failure(Error::wrap("events file", file.error()));
    eventLog = std::make_shared<output::EventLog>(std::move(*file), secrets);
    run.readers.push_back(eventLog);
  }
  std::shared_ptr<output::JUnitReport> junit;
  if (!junitPath.empty()) {
    junit = std::make_shared<output::JUnitReport>(junitPath, secrets);
    run.readers.push_back(junit);
  }

  // Each report line reaches a log file or pipe as soon as it is written, not when the run ends.
  std::cout << std::unitbuf;
  std::stop_source stop;
  std::stop_source kill;
  run::RunOutcome outcome;
  {
    StopSignalWatcher watcher(stop, kill, stopGrace);
    run.killHint = [&watcher] {
      return watcher.stopSignal() == SIGTERM ? "SIGTERM again to kill" : "Ctrl-C again to kill";
    };
    outcome = run::run({.stop = stop.get_token(), .kill = kill.get_token()}, run);
  }
  // A run asked for its files fails when they could not be written, whatever its own outcome said.
  // A failed run's error stays the last line; a file it could not write gets a line before it.
  std::vector<Error> unwritten;
  if (eventLog && eventLog->error()) unwritten.push_back(eventLog->error());
  if (junit && junit->error()) unwritten.push_back(junit->error());
  if (!outcome.error && !unwritten.empty()) {
    outcome = failure(unwritten.back());
    unwritten.pop_back();
  }
  for (const Error& error : unwritten) std::cerr << errorLine(error);
  return outcome;
}

}  // namespace qel::cli
