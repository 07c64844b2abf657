#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <utility>

#include "events/run_events.h"
#include "events/target_streams.h"
#include "output/retry_hint.h"

namespace qel::output {

// The report for people: a header per component, a header and a verdict line per step, the
// installers' notes, and the recap when the run ends. When a deployment runs targets side by side,
// each target's lines are kept together and written when it ends, so its block reads as if it had
// run alone. Before the recap of a run that is no dry run comes the line that says how to retry
// what it left to do, when retry names an events file.
class ReportWriter final : public events::RunEvents, public events::TargetStreams {
 public:
  explicit ReportWriter(std::ostream& out, RetryCommand retry = {})
      : out_(out), retry_(std::move(retry)) {}

  // Where the lines of target's run go, its trace included; the report itself when no block is
  // kept for it.
  std::ostream& streamOf(const events::TargetRef& target) override;

  void runStarted(const events::RunStarted& run) override;
  void deploymentStarted(const events::DeploymentEvent& deployment) override;
  void targetStarted(const events::TargetRef& target) override;
  void targetEnded(const events::TargetEnded& target) override;
  void componentStarted(const events::ComponentRef& component) override;
  void stepStarted(const events::StepRef& step) override;
  void stepEnded(const events::StepEnded& step) override;
  void note(const events::Note& note) override;
  void runNotice(const events::RunNotice& notice) override;
  // Written at once, outside any block: it tells what the run waits for now.
  void stopRequested(const events::StopRequested& stop) override;
  void runEnded(const events::RunEnded& run) override;

 private:
  std::ostream& out_;
  RetryCommand retry_;
  bool dryRun_ = false;
  bool grouped_ = false;
  std::mutex blocksMutex_;
  // The kept lines of each running target, by run number.
  std::map<std::size_t, std::unique_ptr<std::ostringstream>> blocks_;
};

}  // namespace qel::output
