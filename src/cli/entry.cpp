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

#include <fmt/format.h>

#include "cli/command_line.h"
#include "cli/error_line.h"
#include "cli/stop_signals.h"
#include "cli/terminal_question.h"
#include "files/local_file_system.h"
#include "output/event_log.h"
#include "output/event_replay.h"
#include "output/html_page.h"
#include "output/junit_report.h"
#include "output/metrics_file.h"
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
  // Null when TERM is unset, which must be ruled out before the value is read. The terminal test
  // is on standard error, so sending standard output to a file does not turn the progress line
  // off.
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

// The files of a run that are written once it has ended, in this order: each one after those
// before it, so that the page tells the exit status that their failures make and the metrics,
// last, the final one.
struct EndOutputs {
  std::shared_ptr<output::EventLog> eventLog{};
  std::shared_ptr<output::JUnitReport> junit{};
  std::shared_ptr<output::HtmlReport> page{};
  std::shared_ptr<output::MetricsFile> metrics{};
};

// The program's outcome when the files of unwritten could not be written: a run asked for its
// files fails then, whatever its own outcome said, the last failure becoming its error.
run::RunOutcome settled(const run::RunOutcome& outcome, const std::vector<Error>& unwritten) {
  if (outcome.error || unwritten.empty()) return outcome;
  return failure(unwritten.back());
}

// Writes the files that wait for the run's end and settles the program's outcome. A failed run's
// error stays the last line; a file it could not write gets a line before it.
run::RunOutcome finishOutputs(run::RunOutcome outcome, const EndOutputs& outputs) {
  std::vector<Error> unwritten;
  if (outputs.eventLog && outputs.eventLog->error()) unwritten.push_back(outputs.eventLog->error());
  if (outputs.junit && outputs.junit->error()) unwritten.push_back(outputs.junit->error());
  if (outputs.page) {
    const run::RunOutcome sofar = settled(outcome, unwritten);
    Error error = outputs.page->write(
        {.exitStatus = sofar.exitStatus, .error = sofar.error ? sofar.error.message() : ""});
    if (error) unwritten.push_back(error);
  }
  if (outputs.metrics) {
    if (Error error = outputs.metrics->write(settled(outcome, unwritten).exitStatus)) {
      unwritten.push_back(error);
    }
  }
  if (!outcome.error && !unwritten.empty()) {
    outcome = failure(unwritten.back());
    unwritten.pop_back();
  }
  for (const Error& error : unwritten) std::cerr << errorLine(error);
  return outcome;
}

// The page of the runs that the events files of -from-events recorded, a sharded run's shares
// making one page; nothing runs.
run::RunOutcome renderRecordedRuns(const CommandLine& line) {
  if (line.htmlPath.empty()) return failure(Error("-from-events needs -html, the page to write"));
  for (const auto& [given, option] : {std::pair{!line.limit.empty(), "-limit"},
                                      {!line.retryPath.empty(), "-retry"},
                                      {line.dryRun, "-dry-run"},
                                      {!line.eventsPath.empty(), "-events"},
                                      {!line.junitPath.empty(), "-junit"},
                                      {!line.metricsPath.empty(), "-metrics"}}) {
    if (given) {
      return failure(Error(fmt::format(
          "{} cannot stand beside -from-events, which renders recorded runs and runs nothing",
          option)));
    }
  }
  files::LocalFileSystem files;
  std::vector<output::RunRecord> shares;
  for (const std::string& path : split(line.fromEvents, ',')) {
    if (path.empty()) return failure(Error("-from-events: an empty path in the list"));
    Expected<output::RunRecord> record = output::readRunRecord({}, files, path);
    if (!record) return failure(Error::wrap("-from-events", record.error()));
    shares.push_back(std::move(*record));
  }
  if (Error error = output::writeHtmlPage(line.htmlPath, output::htmlPage(shares, std::nullopt))) {
    return failure(error);
  }
  return {};
}

// Runs while SIGINT and SIGTERM stop it, a second one killing what runs, and writes the files that
// wait for its end while the signals still only stop it: a Ctrl-C then cannot end the program
// halfway through a file and leave its temporary file behind.
run::RunOutcome runUnderSignals(const CommandLine& line, run::Options run,
                                const EndOutputs& outputs) {
  // Each report line reaches a log file or pipe as soon as it is written, not when the run ends.
  std::cout << std::unitbuf;
  std::stop_source stop;
  std::stop_source kill;
  StopSignalWatcher watcher(stop, kill, line.stopGrace);
  run.killHint = [&watcher] {
    return watcher.stopSignal() == SIGTERM ? "SIGTERM again to kill" : "Ctrl-C again to kill";
  };
  run::RunOutcome outcome =
      runReported({.stop = stop.get_token(), .kill = kill.get_token()}, std::move(run),
                  {.deploymentPath = line.deploymentPath, .eventsPath = line.eventsPath},
                  wantsProgressLine(line.debug));
  return finishOutputs(std::move(outcome), outputs);
}

}  // namespace

run::RunOutcome entry(const std::vector<std::string>& arguments, std::string_view version) {
  Expected<CommandLine> line = parseCommandLine(arguments);
  if (!line) return failure(line.error());
  if (line->printVersion) {
    std::cout << version << std::endl;
    return {};
  }
  if (!line->fromEvents.empty()) return renderRecordedRuns(*line);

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
  EndOutputs outputs;
  if (line->eventsPath == "-") {
    return failure(Error("-events cannot write to standard output, which carries the report"));
  }
  if (!line->eventsPath.empty()) {
    Expected<FileDescriptor> file = output::openEventFile(line->eventsPath);
    if (!file) return failure(Error::wrap("events file", file.error()));
    outputs.eventLog = std::make_shared<output::EventLog>(std::move(*file), secrets);
    run.readers.push_back(outputs.eventLog);
  }
  if (!line->junitPath.empty()) {
    outputs.junit = std::make_shared<output::JUnitReport>(line->junitPath, secrets);
    run.readers.push_back(outputs.junit);
  }
  if (!line->htmlPath.empty()) {
    outputs.page = std::make_shared<output::HtmlReport>(line->htmlPath, secrets);
    run.readers.push_back(outputs.page->recorder());
  }
  if (!line->metricsPath.empty()) {
    outputs.metrics = std::make_shared<output::MetricsFile>(line->metricsPath);
    run.readers.push_back(outputs.metrics);
  }
  // The files mask their texts with the secrets that the run learns.
  if (outputs.eventLog || outputs.junit || outputs.page) run.secrets = secrets;

  return runUnderSignals(*line, std::move(run), outputs);
}

}  // namespace qel::cli
