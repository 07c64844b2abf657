/*
 * Gathers figures from the run's events and renders them as labelled gauges. The event handlers
 * only store and count; text() does the rendering and write() puts the result in the file. Both
 * belong after runEnded, since the targets' states are counted there and would otherwise all read
 * zero.
 */
#include "output/metrics_file.h"

#include <cstdlib>
#include <iterator>
#include <stop_token>

#include <fmt/format.h>

#include "files/local_file_system.h"
#include "util/path.h"

namespace qel::output {
namespace {

// value as a label value: backslash, double quote and line feed escaped.
std::string labelValue(std::string_view value) {
  std::string escaped;
  for (char c : value) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Seconds to the millisecond, from a whole number of milliseconds: a double of nanoseconds since
// the epoch would lose the last digits.
std::string secondsOf(std::chrono::system_clock::duration duration) {
  // The cast cuts off anything below a millisecond instead of rounding.
  const long long millis = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  // The sign is written apart because integer division loses it: -500 ms has 0 whole seconds, yet
  // must read -0.500. Padding to three digits makes 1005 ms read 1.005, not 1.5.
  return fmt::format("{}{}.{:03}", millis < 0 ? "-" : "", std::abs(millis) / 1000,
                     std::abs(millis) % 1000);
}

// Accumulates the file's text, giving every sample the same base labels. family() has to come
// before the samples of its name, because the format wants the HELP and TYPE lines ahead of them.
class Exposition {
 public:
  explicit Exposition(std::string labels) : labels_(std::move(labels)) {}

  void family(std::string_view name, std::string_view help) {
    fmt::format_to(std::back_inserter(text_), "# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
  }

  void sample(std::string_view name, long long value, std::string_view extraLabel = {}) {
    sample(name, std::to_string(value), extraLabel);
  }

  void sample(std::string_view name, std::string_view value, std::string_view extraLabel = {}) {
    // Doubled braces print as literal ones. The extra label follows the base labels directly, so
    // it must bring its own leading comma: ,state="x" gives
    // name{deployment="d",dry_run="false",state="x"} 3.
    fmt::format_to(std::back_inserter(text_), "{}{{{}{}}} {}\n", name, labels_, extraLabel, value);
  }

  // Moves the text out, so it is callable only on an expiring object, as the last use.
  std::string text() && { return std::move(text_); }

 private:
  std::string labels_;
  std::string text_;
};

}  // namespace

void MetricsFile::runStarted(const events::RunStarted& run) { started_ = run; }

void MetricsFile::stepEnded(const events::StepEnded& step) {
  // The outcome's numeric value is the index, and text() casts the index back to name the verdict,
  // so the enumerators must match the array's positions.
  ++steps_[static_cast<std::size_t>(step.outcome)];
  // Once set this is not cleared, so one changing step marks the whole run.
  if (events::changesTarget(step)) changed_ = true;
}

void MetricsFile::runEnded(const events::RunEnded& run) {
  // A run that ended without a list of targets counts none.
  for (const events::TargetSummary& target :
       run.targets.value_or(std::vector<events::TargetSummary>{})) {
    ++states_[static_cast<std::size_t>(events::stateOf(target))];
  }
}

std::string MetricsFile::text(int exitStatus, std::chrono::system_clock::time_point now) const {
  const std::string deployment = started_ ? path::base(started_->deploymentPath) : std::string();
  const bool dryRun = started_ && started_->dryRun;
  Exposition out(fmt::format("deployment=\"{}\",dry_run=\"{}\"", labelValue(deployment), dryRun));
  out.family("qel_installer_run_success", "Whether the last run succeeded (1) or failed (0).");
  // Only exit status 1 is reported as a failure; any other value, such as 0 or 2, gives 1 here.
  out.sample("qel_installer_run_success", exitStatus == 1 ? 0 : 1);
  out.family("qel_installer_run_exit_status", "The exit status of the last run.");
  out.sample("qel_installer_run_exit_status", exitStatus);
  // If the run never started, now stands in for its start and the duration comes out as 0.000.
  const auto start = started_ ? started_->startTime : now;
  out.family("qel_installer_run_start_timestamp_seconds",
             "When the last run started, in seconds since the epoch.");
  out.sample("qel_installer_run_start_timestamp_seconds", secondsOf(start.time_since_epoch()));
  out.family("qel_installer_run_duration_seconds", "How long the last run took.");
  out.sample("qel_installer_run_duration_seconds", secondsOf(now - start));
  out.family("qel_installer_targets", "The targets of the last run by their final state.");
  for (events::TargetState state : events::kTargetStates) {
    out.sample("qel_installer_targets", states_[static_cast<std::size_t>(state)],
               fmt::format(",state=\"{}\"", events::stateWord(state)));
  }
  out.family("qel_installer_steps", "The steps of the last run by their verdict.");
  // Verdicts that did not occur are written too, with 0, so their series do not vanish from one
  // run to the next.
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    out.sample(
        "qel_installer_steps", steps_[i],
        fmt::format(",verdict=\"{}\"", events::verdictWord(static_cast<events::StepOutcome>(i))));
  }
  out.family("qel_installer_changed",
             "Whether the last run changed a target (1), as -detailed-exitcode judges: drift.");
  out.sample("qel_installer_changed", changed_ ? 1 : 0);
  return std::move(out).text();
}

Error MetricsFile::write(int exitStatus) const {
  Error error = files::LocalFileSystem().writeFile(
      std::stop_token(), path_, text(exitStatus, std::chrono::system_clock::now()), 0644);
  return error ? Error::wrap("metrics file", error) : Error();
}

}  // namespace qel::output
