#pragma once

#include <array>
#include <chrono>
#include <iterator>
#include <optional>
#include <string>

#include "events/run_events.h"
#include "util/error.h"

namespace qel::output {

// The run's figures in the Prometheus text format, for node_exporter's textfile collector: whether
// it succeeded, its exit status, start and duration, its targets by state, its steps by verdict,
// and whether it changed anything (what -detailed-exitcode judges, for drift alerts). Every
// series is labelled with the deployment file's name and dry_run. Written last, once the final
// exit status is known.
class MetricsFile final : public events::RunEvents {
 public:
  explicit MetricsFile(std::string path) : path_(std::move(path)) {}

  void runStarted(const events::RunStarted& run) override;
  void stepEnded(const events::StepEnded& step) override;
  void runEnded(const events::RunEnded& run) override;

  // The file's text for the final exit status, the run having lasted until now.
  std::string text(int exitStatus, std::chrono::system_clock::time_point now) const;

  // Writes the file by a temporary file whose name does not end in .prom (which the collector
  // would read half-written) and a rename; a new file gets mode 0644, as the collector runs as
  // another user. Errors are named "metrics file".
  [[nodiscard]] Error write(int exitStatus) const;

 private:
  std::string path_;
  std::optional<events::RunStarted> started_;
  events::StepCounts steps_{};
  bool changed_ = false;
  std::array<int, std::size(events::kTargetStates)> states_{};
};

}  // namespace qel::output
