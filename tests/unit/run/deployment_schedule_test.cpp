/*
 * Tests which targets a schedule starts, given batch sizes, a number of parallel workers and a
 * budget of tolerated failures. The schedule calls one function when it takes a target, a second
 * that does the work and returns whether it failed, and a third that asks whether to halt. Tables
 * with a single worker pin exact orders, and a randomised test with up to four workers checks
 * rules that must hold for any interleaving.
 */
#include "run/deployment_schedule.h"

#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qel::run {
namespace {

// One at a time, so that the order is fixed: which targets start for a failure pattern.
TEST(DeploymentScheduleTest, StartsBatchesUntilTheBudgetIsExceeded) {
  // Targets are numbered through all batches, and batches holds only sizes: {1, 3, 2} means target
  // 0, then 1 to 3, then 4 and 5. The budget is the number of failures still tolerated, so 0 stops
  // at the first one. With a budget of 2 and failures at 0, 1, 3 and 4, target 3 is the third
  // failure and 4 never starts.
  struct Case {
    const char* name;
    std::vector<std::size_t> batches;
    std::size_t budget;
    std::set<std::size_t> failing;
    std::vector<std::size_t> started;
    std::size_t batchesStarted;
    bool exceeded;
  } cases[] = {
      {"today's rule: the first failure ends it", {6}, 0, {2, 4}, {0, 1, 2}, 1, true},
      {"no failure", {6}, 0, {}, {0, 1, 2, 3, 4, 5}, 1, false},
      {"within the budget", {6}, 2, {1, 4}, {0, 1, 2, 3, 4, 5}, 1, false},
      {"the third failure exceeds a budget of two", {6}, 2, {0, 1, 3, 4}, {0, 1, 2, 3}, 1, true},
      {"a failed canary stops the rest", {1, 2, 3}, 0, {0}, {0}, 1, true},
      {"budget counted over the deployment, not per batch",
       {2, 2, 2},
       1,
       {1, 2},
       {0, 1, 2},
       2,
       true},
      {"every batch, the last one cut to what is left",
       {1, 3, 2},
       1,
       {3},
       {0, 1, 2, 3, 4, 5},
       3,
       false},
      {"a batch whose targets all fail within the budget",
       {2, 4},
       2,
       {0, 1},
       {0, 1, 2, 3, 4, 5},
       2,
       false},
      {"no targets", {}, 0, {}, {}, 0, false},
  };
  for (const Case& c : cases) {
    DeploymentSchedule schedule(c.batches, 1, c.budget);
    std::vector<std::size_t> started;
    // Starts are recorded in the first function, so a target that fails is still listed as
    // started.
    schedule.run([&](std::size_t i) { started.push_back(i); },
                 [&](std::size_t i) { return c.failing.contains(i); }, [] { return false; });
    EXPECT_EQ(started, c.started) << c.name;
    EXPECT_EQ(schedule.batchesStarted(), c.batchesStarted) << c.name;
    EXPECT_EQ(schedule.exceeded(), c.exceeded) << c.name;
  }
}

TEST(DeploymentScheduleTest, HaltStartsNothingMore) {
  // The budget of 5 cannot be exceeded by four targets that all succeed, so only the halt function
  // can stop this run. It turns true after three starts, in the middle of the second batch.
  DeploymentSchedule schedule({2, 2}, 1, 5);
  std::vector<std::size_t> started;
  schedule.run([&](std::size_t i) { started.push_back(i); }, [](std::size_t) { return false; },
               [&] { return started.size() == 3; });
  EXPECT_EQ(started, (std::vector<std::size_t>{0, 1, 2}));
}

// Targets side by side with random batches, budgets, failures and durations: once more targets
// failed than the budget allows, none is taken; every batch starts only when the one before it
// has ended; and each target is taken at most once, all of them when the budget holds.
TEST(DeploymentScheduleTest, NothingStartsAfterTheBudgetIsExceeded) {
  // A new seed for each run; the trace below prints it with the round, so that a failing pattern
  // can be repeated.
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  for (int round = 0; round < 40; ++round) {
    const std::size_t targets = std::uniform_int_distribution<std::size_t>(1, 12)(random);
    std::vector<std::size_t> batches;
    // Splits the targets into random batches of at least one, taking each from what is left, so
    // the sizes add up to targets exactly.
    for (std::size_t left = targets; left > 0;) {
      batches.push_back(std::uniform_int_distribution<std::size_t>(1, left)(random));
      left -= batches.back();
    }
    const std::size_t parallel = std::uniform_int_distribution<std::size_t>(1, 4)(random);
    const std::size_t budget = std::uniform_int_distribution<std::size_t>(0, 3)(random);
    // Outcomes and pauses are drawn before the threads start, because the generator is not safe to
    // share between them.
    std::vector<bool> fails(targets);
    std::vector<int> pause(targets);
    for (std::size_t i = 0; i < targets; ++i) {
      fails[i] = std::bernoulli_distribution(0.3)(random);
      pause[i] = std::uniform_int_distribution<int>(0, 3)(random);
    }
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", round " << round);

    DeploymentSchedule schedule(batches, parallel, budget);
    // Guards taken and ended, which are touched from several threads. The lock is needed even for
    // different targets, since vector<bool> packs neighbouring flags into shared storage.
    std::mutex mutex;
    std::vector<std::size_t> taken;
    std::vector<bool> ended(targets);
    schedule.run(
        [&](std::size_t i) {
          // Under the schedule's lock: its failures are those counted before this start.
          EXPECT_LE(schedule.failures(), budget) << "target " << i << " taken after the budget";
          std::lock_guard lock(mutex);
          std::size_t batchStart = 0;
          // Finds the first index of the batch that holds i. For sizes {1, 3, 2} and i = 4 the
          // start moves from 0 to 1 to 4, so targets 0 to 3 must have ended.
          for (std::size_t size : batches) {
            if (i < batchStart + size) break;
            batchStart += size;
          }
          for (std::size_t earlier = 0; earlier < batchStart; ++earlier) {
            EXPECT_TRUE(ended[earlier]) << "target " << i << " before the batch ahead ended";
          }
          taken.push_back(i);
        },
        [&](std::size_t i) {
          // Sleeps before taking the lock; holding it would make the targets run one after
          // another.
          std::this_thread::sleep_for(std::chrono::milliseconds(pause[i]));
          std::lock_guard lock(mutex);
          ended[i] = true;
          // The cast turns the proxy object of vector<bool> into a plain bool.
          return static_cast<bool>(fails[i]);
        },
        [] { return false; });
    // A target taken twice would make the set smaller than the list.
    std::set<std::size_t> distinct(taken.begin(), taken.end());
    EXPECT_EQ(distinct.size(), taken.size());
    // Completeness is required only within the budget; otherwise some targets may rightly be left
    // out.
    if (!schedule.exceeded()) {
      EXPECT_EQ(taken.size(), targets);
    }
  }
}

}  // namespace
}  // namespace qel::run
