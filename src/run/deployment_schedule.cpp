/*
 * Hands out target indexes batch by batch to worker threads and counts failures against a budget.
 * run gives each batch to runBatch, whose workers share one cursor under the schedule's lock. A
 * batch's threads are joined before the next batch starts, so batches do not overlap.
 */
#include "run/deployment_schedule.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

namespace qel::run {

DeploymentSchedule::DeploymentSchedule(std::vector<std::size_t> batchSizes, std::size_t parallel,
                                       std::size_t budget, ScheduleWatchers watchers)
    : batchSizes_(std::move(batchSizes)),
      parallel_(std::max<std::size_t>(parallel, 1)),
      budget_(budget),
      watchers_(std::move(watchers)) {}

void DeploymentSchedule::run(const std::function<void(std::size_t)>& claim,
                             const std::function<bool(std::size_t)>& work,
                             const std::function<bool()>& halted) {
  // The offset of the next batch: sizes 2 and 3 give targets 0 to 1, then 2 to 4.
  std::size_t first = 0;
  for (std::size_t size : batchSizes_) {
    if (exceeded() || halted()) return;
    ++batchesStarted_;
    if (watchers_.batchStarted) watchers_.batchStarted(batchesStarted_, first, size);
    runBatch(first, size, claim, work, halted);
    first += size;
  }
}

void DeploymentSchedule::runBatch(std::size_t first, std::size_t size,
                                  const std::function<void(std::size_t)>& claim,
                                  const std::function<bool(std::size_t)>& work,
                                  const std::function<bool()>& halted) {
  std::size_t next = first;
  const std::size_t end = first + size;
  // The next target to run, none once the batch had every one or no more may start.
  auto take = [&]() -> std::optional<std::size_t> {
    std::lock_guard lock(mutex_);
    // Tested under the lock that also guards the failure count, so no target is taken after the
    // failure that exceeds the budget.
    if (next == end || exceeded() || halted()) return std::nullopt;
    claim(next);
    return next++;
  };
  auto worker = [&] {
    while (std::optional<std::size_t> target = take()) {
      if (!work(*target)) continue;
      std::lock_guard lock(mutex_);
      // The equality makes this fire once: with a budget of 2, at the third failure.
      if (++failures_ == budget_ + 1 && watchers_.budgetExceeded) watchers_.budgetExceeded();
    }
  };
  // Declared after next and the lambdas, so its destructor joins the threads while what they refer
  // to still exists.
  std::vector<std::jthread> workers;
  const std::size_t count = std::min(parallel_, size);
  for (std::size_t i = 0; count > 1 && i < count; ++i) {
    try {
      workers.emplace_back(worker);
    } catch (const std::system_error&) {
      // The system refuses more threads: the workers there are take the remaining targets.
      break;
    }
  }
  // The calling thread does the work when one worker is enough or not even a first thread could
  // start.
  if (workers.empty()) worker();
}

}  // namespace qel::run
