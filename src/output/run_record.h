#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "events/run_events.h"
#include "trace/learned_secrets.h"

namespace qel::output {

using WallTime = std::chrono::system_clock::time_point;

struct RecordedStep {
  std::string component{};
  std::string name{};
  WallTime start{};
  std::chrono::milliseconds duration{};
  // None while it runs: a record cut short by a kill leaves some steps so.
  std::optional<events::StepOutcome> outcome{};
  std::string error{};
  // What the step changed, as the report's diff lines give it, and the packages among it.
  std::vector<std::string> diff{};
  std::vector<modules::PackageChange> packages{};
  std::vector<std::string> output{};
};

struct RecordedComponent {
  std::string name{};
  WallTime start{};
  std::chrono::milliseconds duration{};
  bool ended = false;
  std::string error{};
};

// One run of a target on one deployment, as far as the events tell it.
struct RecordedTargetRun {
  std::string target{};
  std::size_t deployment = 0;
  WallTime start{};
  std::chrono::milliseconds duration{};
  // None while it runs.
  std::optional<events::TargetEnding> ending{};
  std::string error{};
  std::vector<RecordedComponent> components{};
  std::vector<RecordedStep> steps{};
};

struct RecordedDeployment {
  std::size_t index = 0;
  WallTime start{};
  std::size_t parallel = 1;
};

struct RecordedBatch {
  events::BatchEvent batch{};
  WallTime start{};
};

// Where a record that a kill cut short stops: the number of its last whole line, what that line
// tells, and whether a torn line followed it.
struct CutShort {
  std::size_t lastLine = 0;
  std::string lastEvent{};
  bool torn = false;
};

// A run as its events tell it, for the readers that draw the whole run once it has ended (the
// page): every text masked as the events file masks it.
struct RunRecord {
  // The events file it was read from; empty for the run itself.
  std::string source{};
  std::optional<events::RunStarted> started{};
  std::vector<RecordedDeployment> deployments{};
  std::vector<RecordedBatch> batches{};
  std::vector<RecordedTargetRun> runs{};
  std::optional<events::RunEnded> ended{};
  WallTime endTime{};
  // Set when the record stops before the run's end.
  std::optional<CutShort> cutShort{};
};

// Keeps every event of a run in a RunRecord; now tells the moment of each event (the clock for a
// run, the recorded times when its events file is read back).
class RunRecorder final : public events::RunEvents {
 public:
  RunRecorder(std::shared_ptr<trace::LearnedSecrets> secrets, std::function<WallTime()> now);

  void runStarted(const events::RunStarted& run) override;
  void deploymentStarted(const events::DeploymentEvent& deployment) override;
  void batchStarted(const events::BatchEvent& batch) override;
  void targetStarted(const events::TargetRef& target) override;
  void targetEnded(const events::TargetEnded& target) override;
  void componentStarted(const events::ComponentRef& component) override;
  void componentEnded(const events::ComponentEnded& component) override;
  void stepStarted(const events::StepRef& step) override;
  void stepEnded(const events::StepEnded& step) override;
  void runEnded(const events::RunEnded& run) override;

  const RunRecord& record() const { return record_; }
  RunRecord& record() { return record_; }

 private:
  RecordedTargetRun* runOf(const events::TargetRef& target);
  std::string masked(const std::string& text) const { return secrets_->mask(text); }

  std::shared_ptr<trace::LearnedSecrets> secrets_;
  std::function<WallTime()> now_;
  RunRecord record_;
  // The place in record_.runs of each target run, by its number.
  std::map<std::size_t, std::size_t> runIndex_;
};

}  // namespace qel::output
