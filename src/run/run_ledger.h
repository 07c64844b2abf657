#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "events/progress.h"
#include "events/run_events.h"

namespace qel::run {

// The run's account of its targets, read from the run's events while targets run side by side:
// each run's step counts and what it is doing now, for the progress line and the recap.
class RunLedger final : public events::RunEvents {
 public:
  using Clock = std::chrono::steady_clock;

  // planned: the target names of every deployment in file order, repeats included.
  explicit RunLedger(std::vector<std::string> planned = {});
  // Sets the planned targets once the deployment file has been read; those that notSelected names
  // will not run.
  void plan(std::vector<std::string> planned, std::set<std::string> notSelected = {});
  // A deployment (by its place in the file) passed over target, which had failed before.
  void passedOver(const std::string& target, std::size_t deployment);

  void deploymentStarted(const events::DeploymentEvent& deployment) override;
  void targetStarted(const events::TargetRef& target) override;
  void stepStarted(const events::StepRef& step) override;
  void stepEnded(const events::StepEnded& step) override;
  void note(const events::Note& note) override;
  void targetEnded(const events::TargetEnded& target) override;

  // What the progress line tells at now; none while no target runs.
  std::optional<events::Progress> progress(Clock::time_point now) const;

  // The steps under way at now, in the order their targets started.
  std::vector<events::WaitedStep> runningSteps(Clock::time_point now) const;

  // One summary per target, in the order the deployment file first names them.
  std::vector<events::TargetSummary> summaries() const;

  // Whether any step updated a target, the routine ones aside.
  bool changedAnything() const;

  // The steps of one target run so far; none for a run that never started.
  events::StepCounts stepsOf(std::size_t run) const;
  // The last rollback of one target run; none when it rolled nothing back.
  std::optional<events::RolledBack> rolledBackOf(std::size_t run) const;

 private:
  // The ledger's record of one run of a target on one deployment.
  struct RunRecord {
    std::string name{};
    bool running = true;
    events::TargetEnding ending = events::TargetEnding::kCompleted;
    // The running step; its name is empty between steps.
    events::StepRef activity{};
    Clock::time_point started{};
    Clock::time_point activitySince{};
    Clock::time_point ended{};
    events::StepCounts counts{};
    bool restartNeeded = false;
    std::optional<events::RolledBack> rolledBack{};
  };

  // The run with that number, null for a target that was never told to start; the caller holds
  // the lock.
  RunRecord* runOf(std::size_t number);

  std::vector<std::string> planned_{};
  std::set<std::string> notSelected_{};
  // By target name: the deployments that passed it over, numbered from 1.
  std::map<std::string, std::vector<std::size_t>> passedOver_{};
  mutable std::mutex mutex_;
  // By run number, which grows in the order the runs start.
  std::map<std::size_t, RunRecord> runs_{};
  bool changed_ = false;
  // Whether the running deployment runs its targets side by side.
  bool grouped_ = false;
};

}  // namespace qel::run
