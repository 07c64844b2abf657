#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/deployment.h"
#include "events/run_events.h"
#include "run/deployment_schedule.h"
#include "util/cancel.h"
#include "util/error.h"

namespace qel::run {

// What failures and stops do to the run. Without a failure budget the first failure is the run's
// error and nothing starts after it. Within a deployment's budget, failures leave the run going,
// later deployments pass the failed targets over, and the run's error sums them up when it ends;
// the failure that exceeds the budget starts nothing more, like the first failure without one.
// The operator's stop starts nothing more either. Targets running side by side report here at
// the same time.
class FailurePolicy {
 public:
  explicit FailurePolicy(StopStages stop) : stop_(std::move(stop)) {}

  // No target or component starts once the run failed, was stopped, or the running deployment
  // had more failures than its budget allows.
  bool halted() const;

  // The schedule of the deployment at index that starts, which halts the run once its budget is
  // exceeded.
  void deploymentStarted(std::size_t index, const DeploymentSchedule& schedule);
  // The running deployment's failures have just exceeded its budget.
  void budgetExceeded() { halting(events::HaltReason::kBudget); }
  // The operator stopped the run.
  void stopRequested() { halting(events::HaltReason::kStop); }
  // The deployment ended with chosen targets on its schedule: when its failures exceeded its
  // budget, the run starts nothing more, and one that has a budget tells the recap so.
  void deploymentEnded(const config::Deployment& deployment, std::size_t chosen);

  // How a target's run ended: with error (cancelled when the stop ended it, failed otherwise; a
  // target that failed by itself while the run was stopping keeps its failure), or stopped short
  // when halted.
  events::TargetEnding endingOf(const Error& error, bool halted) const;

  // target failed with error, within deployment's budget when it has one.
  void targetFailed(const config::Deployment& deployment, const std::string& target, Error error);
  // The run failed outside any target: it starts nothing more.
  void runFailed(Error error);
  // Whether target failed within a budget in an earlier deployment, which passes it over.
  bool failedBefore(const std::string& target) const;

  // Why and when the run started nothing more: the first reason that came; none while it goes on.
  std::optional<events::RunHalt> halt() const;

  // The deployment that stopped short of its targets, for the recap; none when none did.
  const std::optional<events::ExceededBudget>& exceededBudget() const { return exceededBudget_; }

  // The run's error: the first failure outside a budget, else "3 of 200 targets failed: node7:
  // ...; node9: ...; node12: ..." over the selected targets, naming the first three failures by
  // the first line of each error (the events and the JUnit report keep every error whole); none
  // when nothing failed.
  Error error(std::size_t selected) const;

 private:
  void halting(events::HaltReason reason);

  StopStages stop_;
  mutable std::mutex mutex_;
  std::atomic<bool> failed_ = false;
  Error firstError_;
  // The schedule of the running deployment, null between deployments.
  std::atomic<const DeploymentSchedule*> schedule_ = nullptr;
  // A deployment had more failures than its budget allows.
  std::atomic<bool> budgetExceeded_ = false;
  std::optional<events::ExceededBudget> exceededBudget_;
  // The targets that failed within a budget, in the order they failed.
  std::set<std::string> failedTargets_;
  std::vector<std::pair<std::string, Error>> budgetedFailures_;
  std::size_t deployment_ = 0;
  std::optional<events::RunHalt> halt_;
};

}  // namespace qel::run
