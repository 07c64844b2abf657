#include "cli/entry.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/error_line.h"
#include "cli/stop_signals.h"
#include "cli/terminal_question.h"
#include "files/local_file_system.h"
#include "output/event_log.h"
#include "output/junit_report.h"
#include "output/progress_line.h"
#include "output/report_writer.h"
#include "run/run_ledger.h"
#include "run/run_selection.h"
#include "util/strings.h"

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

// The paths of -inventory, comma-separated; blanks between them left out.
std::vector<std::string> inventoryPathsOf(const std::string& option) {
  std::vector<std::string> paths;
  for (const std::string& path : split(option, ',')) {
    if (!trimSpace(path).empty()) paths.emplace_back(trimSpace(path));
  }
  return paths;
}

// Runs with the report on standard output, its first reader, and each target's trace in it; a
// terminal shows the progress line below the report while the run goes.
run::RunOutcome runReported(StopStages stop, run::Options options,
                            const output::RetryCommand& retry, bool progressLine) {
  options.ledger = std::make_shared<run::RunLedger>();
  std::optional<output::ReportWithProgress> withProgress;
  if (progressLine) {
    withProgress.emplace(std::cout, STDERR_FILENO, [ledger = options.ledger] {
      std::optional<events::Progress> now = ledger->progress(run::RunLedger::Clock::now());
      return now ? output::progressText(*now) : std::string();
    });
  }
  auto report = std::make_shared<output::ReportWriter>(
      withProgress ? withProgress->stream() : std::cout, retry);
  options.readers.insert(options.readers.begin(), report);
  options.traceStreams = report;
  return run::run(std::move(stop), options);
}

// The targets that -limit and -retry select; null when neither is given. The events file to retry
// is read whole first: -events may name the same path.
Expected<std::shared_ptr<const run::RunSelection>> selectionOf(const CommandLine& line) {
  if (line.limit.empty() && line.retryPath.empty()) return nullptr;
  files::LocalFileSystem files;
  std::optional<run::TargetSelection> selection;
  if (!line.limit.empty()) {
    Expected<run::TargetSelection> parsed = run::TargetSelection::parse({}, files, line.limit);
    if (!parsed) return fail(parsed.error());
    selection = std::move(*parsed);
  }
  std::optional<run::RetryRecord> retry;
  if (!line.retryPath.empty()) {
    Expected<run::RetryRecord> record = run::readRetryRecord({}, files, line.retryPath);
    if (!record) return fail(record.error());
    retry = std::move(*record);
  }
  return std::make_shared<const run::RunSelection>(std::move(selection), std::move(retry));
}

// Runs while SIGINT and SIGTERM stop it, a second one killing what runs.
run::RunOutcome runUnderSignals(const CommandLine& line, run::Options run) {
  // Each report line reaches a log file or pipe as soon as it is written, not when the run ends.
  std::cout << std::unitbuf;
  std::stop_source stop;
  std::stop_source kill;
  StopSignalWatcher watcher(stop, kill, line.stopGrace);
  run.killHint = [&watcher] {
    return watcher.stopSignal() == SIGTERM ? "SIGTERM again to kill" : "Ctrl-C again to kill";
  };
  return runReported({.stop = stop.get_token(), .kill = kill.get_token()}, std::move(run),
                     {.deploymentPath = line.deploymentPath, .eventsPath = line.eventsPath},
                     wantsProgressLine(line.debug));
}

}  // namespace

run::RunOutcome entry(const std::vector<std::string>& arguments, std::string_view version) {
  Expected<CommandLine> line = parseCommandLine(arguments);
  if (!line) return failure(line.error());
  if (line->printVersion) {
    std::cout << version << std::endl;
    return {};
  }

  auto secrets = std::make_shared<trace::LearnedSecrets>();
  run::Options run{.deploymentPath = line->deploymentPath,
                   .inventoryPaths = inventoryPathsOf(line->inventory),
                   .dryRun = line->dryRun,
                   .debug = line->debug,
                   .diff = line->diff,
                   .version = std::string(version),
                   .detailedExitCode = line->detailedExitCode,
                   .hostKeys = {.check = line->checkHostKeys,
                                .acceptNew = line->acceptNewHostKeys,
                                .table = &std::cerr,
                                .ask = canAskAtTerminal() ? askAtTerminal : nullptr}};
  if (line->askElevatePassword) {
    if (!canAskAtTerminal()) {
      return failure(
          Error("-ask-elevate-password needs a terminal on standard input and standard error"));
    }
    run.askElevatePassword = [](std::stop_token stop) {
      return askSecretAtTerminal(std::move(stop), "sudo password for the elevated targets: ");
    };
  }
  Expected<std::shared_ptr<const run::RunSelection>> selection = selectionOf(*line);
  if (!selection) return failure(selection.error());
  run.selection = std::move(*selection);
  std::shared_ptr<output::EventLog> eventLog;
  if (line->eventsPath == "-") {
    return failure(Error("-events cannot write to standard output, which carries the report"));
  }
  if (!line->eventsPath.empty()) {
    Expected<FileDescriptor> file = output::openEventFile(line->eventsPath);
    if (!file) return failure(Error::wrap("events file", file.error()));
    eventLog = std::make_shared<output::EventLog>(std::move(*file), secrets);
    run.readers.push_back(eventLog);
  }
  std::shared_ptr<output::JUnitReport> junit;
  if (!line->junitPath.empty()) {
    junit = std::make_shared<output::JUnitReport>(line->junitPath, secrets);
    run.readers.push_back(junit);
  }
  // The files mask their texts with the secrets that the run learns.
  if (eventLog || junit) run.secrets = secrets;

  run::RunOutcome outcome = runUnderSignals(*line, std::move(run));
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
