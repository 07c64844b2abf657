#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/recap.h"
#include "install/context.h"

namespace qel::app {

// The run's account of its targets, kept while targets run side by side: each run's step counts
// and what it is doing now, for the progress line and the recap.
class RunLedger {
 public:
  using Clock = std::chrono::steady_clock;

  // One run of a target on one deployment; the Context of each of its components reports its
  // steps here.
  class TargetRun final : public install::StepObserver {
   public:
    TargetRun(RunLedger& ledger, std::string name);
    void stepStarted(std::string_view name) override;
    void stepEnded(install::StepOutcome outcome) override;
    void finish(TargetEnding ending);

   private:
    friend class RunLedger;
    RunLedger& ledger_;
    std::string name_;
    bool running_ = true;
    TargetEnding ending_ = TargetEnding::kCompleted;
    // The running step, empty between steps.
    std::string activity_;
    Clock::time_point started_;
    Clock::time_point activitySince_;
    Clock::time_point ended_;
    int counts_[4] = {};
  };

  // planned: the target names of every deployment in file order, repeats included.
  explicit RunLedger(std::vector<std::string> planned);

  std::shared_ptr<TargetRun> start(const std::string& target);

  // The progress line at now: with one target at a time the target, its running step and the
  // step's seconds; with several, how many run, are done and failed, and the longest-running step.
  // Empty while no target runs.
  std::string status(Clock::time_point now, bool parallel) const;

  // One summary per target, in the order the deployment file first names them.
  std::vector<TargetSummary> summaries() const;

 private:
  std::vector<std::string> planned_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<TargetRun>> runs_;
};

}  // namespace qel::app
