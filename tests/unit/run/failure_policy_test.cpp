#include "run/failure_policy.h"

#include <stop_token>
#include <string>

#include <gtest/gtest.h>

#include "config/deployment.h"

namespace qel::run {
namespace {

using events::TargetEnding;

// The only deployment of a file whose deployment line ends with keys ("" for none).
config::Deployment deploymentWith(const std::string& keys) {
  Expected<config::Config> config = config::parse(
      "targets: {a: ~}\ndeployments:\n  - {targets: [a], components: [node]" + keys + "}\n");
  EXPECT_TRUE(config) << config.error().message();
  return config->deployments.at(0);
}

// Runs a schedule of count targets one at a time, each of which fails, under policy.
void runFailingTargets(FailurePolicy& policy, const config::Deployment& deployment,
                       std::size_t count) {
  DeploymentSchedule schedule(deployment.batchSizes(count), 1, deployment.failureBudget(count));
  policy.deploymentStarted(0, schedule);
  schedule.run([](std::size_t) {}, [](std::size_t) { return true; },
               [&] { return policy.halted(); });
  policy.deploymentEnded(deployment, count);
}

TEST(FailurePolicyTest, WithoutABudgetTheFirstFailureIsTheRunsError) {
  FailurePolicy policy({});
  const config::Deployment deployment = deploymentWith("");
  EXPECT_FALSE(policy.halted());
  policy.targetFailed(deployment, "a", Error("a: Install the Node: exit status 100"));
  policy.targetFailed(deployment, "b", Error("b: unreachable"));
  EXPECT_TRUE(policy.halted());
  EXPECT_EQ(policy.error(2).message(), "a: Install the Node: exit status 100");
  // Without a budget a failed target is not passed over: the run ends anyway.
  EXPECT_FALSE(policy.failedBefore("a"));
  EXPECT_EQ(policy.exceededBudget(), std::nullopt);
}

TEST(FailurePolicyTest, FailuresWithinABudgetAreSummedUpWhenTheRunEnds) {
  FailurePolicy policy({});
  const config::Deployment deployment = deploymentWith(", max_failures: 10");
  EXPECT_FALSE(policy.error(7));
  for (const char* name : {"n1", "n2", "n3", "n4"}) {
    policy.targetFailed(deployment, name, Error(std::string(name) + " broke\nsecond line"));
  }
  // The same target failing again in a later deployment counts once.
  policy.targetFailed(deployment, "n1", Error("again"));
  EXPECT_FALSE(policy.halted());
  EXPECT_TRUE(policy.failedBefore("n3"));
  EXPECT_FALSE(policy.failedBefore("n5"));
  EXPECT_EQ(policy.error(7).message(),
            "4 of 7 targets failed: n1: n1 broke; n2: n2 broke; n3: n3 broke; ...");

  // A failure outside any target comes first.
  policy.runFailed(Error("unknown target \"x\""));
  EXPECT_TRUE(policy.halted());
  EXPECT_EQ(policy.error(7).message(), "unknown target \"x\"");
}

TEST(FailurePolicyTest, AnExceededBudgetHaltsTheRunAndTellsTheRecap) {
  struct Case {
    std::string keys;
    std::optional<events::ExceededBudget> told;
  } cases[] = {
      // Without a budget the recap has nothing to add: the error says it.
      {"", std::nullopt},
      {", max_failures: 1, batches: [1, '50%']",
       events::ExceededBudget{
           .batchesStarted = 2, .batchCount = 3, .failures = 2, .selected = 4, .maxFailures = "1"}},
      {", batches: [2]",
       events::ExceededBudget{
           .batchesStarted = 1, .batchCount = 2, .failures = 1, .selected = 4, .maxFailures = "0"}},
      {", max_failures: '25%'", events::ExceededBudget{.batchesStarted = 1,
                                                       .batchCount = 1,
                                                       .failures = 2,
                                                       .selected = 4,
                                                       .maxFailures = "25%"}},
  };
  for (const Case& c : cases) {
    FailurePolicy policy({});
    runFailingTargets(policy, deploymentWith(c.keys), 4);
    EXPECT_TRUE(policy.halted()) << c.keys;
    ASSERT_EQ(policy.exceededBudget().has_value(), c.told.has_value()) << c.keys;
    if (!c.told) continue;
    const events::ExceededBudget& told = *policy.exceededBudget();
    EXPECT_EQ(told.batchesStarted, c.told->batchesStarted) << c.keys;
    EXPECT_EQ(told.batchCount, c.told->batchCount) << c.keys;
    EXPECT_EQ(told.failures, c.told->failures) << c.keys;
    EXPECT_EQ(told.selected, c.told->selected) << c.keys;
    EXPECT_EQ(told.maxFailures, c.told->maxFailures) << c.keys;
  }
}

TEST(FailurePolicyTest, TheStopHaltsAndDecidesHowTargetsEnd) {
  std::stop_source stop;
  std::stop_source kill;
  FailurePolicy policy({.stop = stop.get_token(), .kill = kill.get_token()});
  const Error failure("Install the Node: exit status 100");
  EXPECT_EQ(policy.endingOf({}, false), TargetEnding::kCompleted);
  EXPECT_EQ(policy.endingOf({}, true), TargetEnding::kHalted);
  EXPECT_EQ(policy.endingOf(failure, false), TargetEnding::kFailed);
  EXPECT_EQ(policy.endingOf(kCancelled, false), TargetEnding::kCancelled);

  stop.request_stop();
  EXPECT_TRUE(policy.halted());
  // A target that fails by itself while the run stops keeps its failure, until the kill ends
  // what runs.
  EXPECT_EQ(policy.endingOf(failure, false), TargetEnding::kFailed);
  kill.request_stop();
  EXPECT_EQ(policy.endingOf(failure, false), TargetEnding::kCancelled);
}

}  // namespace
}  // namespace qel::run
