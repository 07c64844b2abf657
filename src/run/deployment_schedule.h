#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace qel::run {

// When a deployment's selected targets start: in batches, each batch starting once the one before
// it has ended entirely, up to parallel of a batch's targets at once, in list order. No target is
// taken once more of them have failed than the budget allows, counted over the whole deployment;
// the targets already running go on to their end.
// What a schedule tells as it goes: a batch starting (its number from 1, its first target and its
// size), and the failure that first exceeds the budget, under the schedule's lock.
struct ScheduleWatchers {
  std::function<void(std::size_t batch, std::size_t first, std::size_t size)> batchStarted{};
  std::function<void()> budgetExceeded{};
};

class DeploymentSchedule {
 public:
  DeploymentSchedule(std::vector<std::size_t> batchSizes, std::size_t parallel, std::size_t budget,
                     ScheduleWatchers watchers = {});

  // Takes the targets 0, 1, ... in turn until every one had its turn, the budget is exceeded or
  // halted() holds (a stop, or a failure elsewhere that ends the run): claim(i) runs under the
  // schedule's lock as target i is taken, then work(i) outside it, which tells whether target i
  // failed.
  void run(const std::function<void(std::size_t)>& claim,
           const std::function<bool(std::size_t)>& work, const std::function<bool()>& halted);

  std::size_t failures() const { return failures_; }
  bool exceeded() const { return failures_ > budget_; }
  std::size_t batchCount() const { return batchSizes_.size(); }
  // The batches that started, the last one perhaps cut short.
  std::size_t batchesStarted() const { return batchesStarted_; }

 private:
  void runBatch(std::size_t first, std::size_t size, const std::function<void(std::size_t)>& claim,
                const std::function<bool(std::size_t)>& work, const std::function<bool()>& halted);

  std::vector<std::size_t> batchSizes_;
  std::size_t parallel_;
  std::size_t budget_;
  ScheduleWatchers watchers_;
  std::mutex mutex_;
  std::atomic<std::size_t> failures_ = 0;
  std::size_t batchesStarted_ = 0;
};

}  // namespace qel::run
