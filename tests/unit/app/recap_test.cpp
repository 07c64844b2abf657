/*
 * Checks the closing recap of a run and the ledger that supplies its figures. The first test gives
 * formatRecap summaries built by hand. The others drive a RunLedger through start, stepStarted,
 * stepEnded and finish, then read it through summaries and status. The ledger takes the target
 * names of the deployments up front, repeats included, so it can tell a target that still has a
 * run to come from one that is done.
 */
#include "app/recap.h"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/run_ledger.h"

namespace qel::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Field;

TEST(RecapTest, AlignsCountsAndTimesAndNamesTargetsThatNeverStarted) {
  const std::vector<TargetSummary> targets = {
      {"server1", true, 14, 3, 0, 1, 41230ms, TargetEnding::kCompleted},
      {"node-ten", true, 2, 10, 1, 0, 3100ms, TargetEnding::kFailed},
      {"nöde", true, 9, 0, 0, 0, 612500ms, TargetEnding::kStopped},
      {"n2", false, 0, 0, 0, 0, 0ms, TargetEnding::kCompleted},
  };
  // Padding counts characters, not bytes: "nöde" is five bytes in UTF-8 but gets the six spaces of
  // a four-column name. Times are right-aligned with one decimal, so 41230ms shows as 41.2s.
  EXPECT_EQ(formatRecap(targets),
            "\nRECAP\n"
            "server1   updated=14  unchanged=3   failed=0  skipped=1   41.2s\n"
            "node-ten  updated=2   unchanged=10  failed=1  skipped=0    3.1s  failed\n"
            "nöde      updated=9   unchanged=0   failed=0  skipped=0  612.5s  stopped\n"
            "n2        not started\n");
}

// A target named by two deployments has one line: its runs added up, the worse ending kept, and
// "stopped" when a deployment meant for it never started it.
TEST(RecapTest, LedgerSumsTheRunsOfATargetInFileOrder) {
  RunLedger ledger({"a", "b", "a", "c"});
  auto first = ledger.start("a");
  first->stepStarted("one");
  first->stepEnded(install::StepOutcome::kUpdated);
  first->stepEnded(install::StepOutcome::kSkipped);
  first->finish(TargetEnding::kCompleted);
  auto b = ledger.start("b");
  b->stepStarted("one");
  b->stepEnded(install::StepOutcome::kFailed);
  b->finish(TargetEnding::kFailed);

  // One of the two runs listed for "a" is still to come, so its ending reads kStopped although the
  // first run completed.
  std::vector<TargetSummary> summaries = ledger.summaries();
  EXPECT_THAT(summaries,
              ElementsAre(Field(&TargetSummary::name, "a"), Field(&TargetSummary::name, "b"),
                          Field(&TargetSummary::name, "c")));
  EXPECT_EQ(summaries[0].updated, 1);
  EXPECT_EQ(summaries[0].skipped, 1);
  EXPECT_EQ(summaries[0].ending, TargetEnding::kStopped);
  EXPECT_EQ(summaries[1].failed, 1);
  EXPECT_EQ(summaries[1].ending, TargetEnding::kFailed);
  EXPECT_FALSE(summaries[2].started);

  auto second = ledger.start("a");
  second->stepEnded(install::StepOutcome::kUnchanged);
  second->finish(TargetEnding::kCompleted);
  summaries = ledger.summaries();
  EXPECT_EQ(summaries[0].updated, 1);
  EXPECT_EQ(summaries[0].unchanged, 1);
  EXPECT_EQ(summaries[0].ending, TargetEnding::kCompleted);
}

TEST(RecapTest, StatusShowsTheTargetOrTheFleetAndTheLongestRunningStep) {
  RunLedger ledger({"a", "b", "c", "d"});
  auto start = RunLedger::Clock::now();
  EXPECT_EQ(ledger.status(start, false), "");
  auto a = ledger.start("a");
  // The 1500ms show as 1s because fractions are cut off.
  EXPECT_EQ(ledger.status(start + 1500ms, false), "[a] preparing 1s");
  a->stepStarted("Install the Node");
  auto b = ledger.start("b");
  b->stepStarted("Refresh package metadata");
  auto c = ledger.start("c");
  c->finish(TargetEnding::kCompleted);
  auto d = ledger.start("d");
  d->finish(TargetEnding::kFailed);
  // With true the line covers the fleet, and "a" is the longest because its step began before that
  // of "b".
  EXPECT_EQ(ledger.status(RunLedger::Clock::now() + 40s, true),
            "2 running, 1 done, 1 failed; longest: [a] Install the Node 40s");
}

}  // namespace
}  // namespace qel::app
