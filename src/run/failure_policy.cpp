/*
 * Turns the failures and stops reported by targets running side by side into a halt decision, a
 * record of the first halt and a final error. deploymentStarted and deploymentEnded bracket a
 * deployment, and in between halted also asks its schedule. halted reads atomics and stop tokens
 * without a lock, while the errors, the failed targets and the halt record are kept under mutex_.
 */
#include "run/failure_policy.h"

#include <chrono>

#include <fmt/format.h>

#include "util/strings.h"

namespace qel::run {

bool FailurePolicy::halted() const {
  // Loaded once, since another thread may set schedule_ to null between the test and the call.
  const DeploymentSchedule* schedule = schedule_;
  return failed_ || budgetExceeded_ || stop_.stop.stop_requested() ||
         (schedule != nullptr && schedule->exceeded());
}

void FailurePolicy::deploymentStarted(std::size_t index, const DeploymentSchedule& schedule) {
  std::lock_guard lock(mutex_);
  deployment_ = index;
  // A bare pointer is kept, so the schedule has to live until deploymentEnded clears it.
  schedule_ = &schedule;
}

void FailurePolicy::halting(events::HaltReason reason) {
  std::lock_guard lock(mutex_);
  // The first reason stays: a failure that follows a stop does not replace it.
  if (halt_) return;
  halt_ = events::RunHalt{
      .reason = reason, .deployment = deployment_, .at = std::chrono::system_clock::now()};
}

std::optional<events::RunHalt> FailurePolicy::halt() const {
  std::lock_guard lock(mutex_);
  return halt_;
}

void FailurePolicy::deploymentEnded(const config::Deployment& deployment, std::size_t chosen) {
  const DeploymentSchedule* schedule = schedule_.exchange(nullptr);
  if (schedule == nullptr || !schedule->exceeded()) return;
  // Keeps halted true for later deployments, now that this schedule is no longer asked.
  budgetExceeded_ = true;
  if (!deployment.budgeted()) return;
  exceededBudget_ = events::ExceededBudget{
      .batchesStarted = schedule->batchesStarted(),
      .batchCount = schedule->batchCount(),
      .failures = schedule->failures(),
      .selected = chosen,
      .maxFailures = deployment.maxFailures ? deployment.maxFailures->written : "0"};
}

events::TargetEnding FailurePolicy::endingOf(const Error& error, bool halted) const {
  if (error) {
    // After a kill any error counts as cancelled; after a plain stop only kCancelled does.
    return error.is(kCancelled) || stop_.kill.stop_requested() ? events::TargetEnding::kCancelled
                                                               : events::TargetEnding::kFailed;
  }
  return halted ? events::TargetEnding::kHalted : events::TargetEnding::kCompleted;
}

void FailurePolicy::targetFailed(const config::Deployment& deployment, const std::string& target,
                                 Error error) {
  if (!deployment.budgeted()) {
    // Called before mutex_ is taken, because runFailed locks it too and std::mutex is not
    // recursive.
    runFailed(std::move(error));
    return;
  }
  std::lock_guard lock(mutex_);
  // A target that fails again keeps its first error and counts once.
  if (failedTargets_.insert(target).second)
    budgetedFailures_.emplace_back(target, std::move(error));
}

void FailurePolicy::runFailed(Error error) {
  {
    std::lock_guard lock(mutex_);
    if (failed_) return;
    firstError_ = std::move(error);
    failed_ = true;
  }
  // Outside the block above, since halting takes mutex_ itself.
  halting(events::HaltReason::kFailure);
}

bool FailurePolicy::failedBefore(const std::string& target) const {
  std::lock_guard lock(mutex_);
  return failedTargets_.contains(target);
}

Error FailurePolicy::error(std::size_t selected) const {
  std::lock_guard lock(mutex_);
  if (firstError_ || budgetedFailures_.empty()) return firstError_;
  constexpr std::size_t kNamed = 3;
  std::vector<std::string> named;
  for (std::size_t i = 0; i < budgetedFailures_.size() && i < kNamed; ++i) {
    named.push_back(fmt::format("{}: {}", budgetedFailures_[i].first,
                                firstLine(budgetedFailures_[i].second.message())));
  }
  // With 4 failures among 200 targets the text starts "4 of 200 targets failed", names three and
  // ends in "; ...".
  return Error(fmt::format("{} of {} targets failed: {}{}", budgetedFailures_.size(), selected,
                           join(named, "; "), budgetedFailures_.size() > kNamed ? "; ..." : ""));
}

}  // namespace qel::run
