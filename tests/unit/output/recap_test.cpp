/*
 * Checks the table printed at the end of a run and the live status line, along with the RunLedger
 * both get their numbers from. LedgerEvents sends the ledger the events of a run; the tests then
 * take summaries() or progress() from it and pass them to formatRecap or progressText. One test
 * skips the ledger and formats summaries written by hand. A ledger is built with the target names
 * in file order, and a target must be started before its steps and its end are told.
 */
#include "output/recap.h"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "output/progress_line.h"
#include "run/run_ledger.h"

namespace qel::output {
namespace {

using namespace std::chrono_literals;
using events::RolledBack;
using events::StepOutcome;
using events::TargetEnding;
using events::TargetRef;
using events::TargetSummary;
using ::testing::ElementsAre;
using ::testing::Field;

// Tells a ledger what the deployment run would tell it of each target run.
class LedgerEvents {
 public:
  // Keeps a reference, so the ledger has to outlive this helper.
  explicit LedgerEvents(run::RunLedger& ledger) : ledger_(ledger) {}

  // Every start gets a new run number, from 0, so two runs of one target stay apart: starting a, b
  // and a again gives 0, 1 and 2. The caller keeps the returned reference and passes it to the
  // other methods.
  TargetRef start(const std::string& name) {
    TargetRef target{.name = name, .run = runs_++};
    ledger_.targetStarted(target);
    return target;
  }
  void stepStarted(const TargetRef& target, const std::string& step) {
    ledger_.stepStarted({.where = {.target = target}, .step = step});
  }
  // Leaves the step's name empty, as the tests check only the counts and flags that follow from
  // the outcome.
  void stepEnded(const TargetRef& target, StepOutcome outcome, bool routine = false) {
    ledger_.stepEnded(
        {.ref = {.where = {.target = target}}, .outcome = outcome, .routine = routine});
  }
  void finish(const TargetRef& target, TargetEnding ending) {
    ledger_.targetEnded({.target = target, .ending = ending});
  }

 private:
  run::RunLedger& ledger_;
  std::size_t runs_ = 0;
};

TEST(RecapTest, AlignsCountsAndTimesAndNamesTargetsThatNeverStarted) {
  // The positional values are name, started, updated, unchanged, failed, skipped, wall time and
  // ending.
  const std::vector<TargetSummary> targets = {
      {"server1", true, 14, 3, 0, 1, 41230ms, TargetEnding::kCompleted},
      {"node-ten", true, 2, 10, 1, 0, 3100ms, TargetEnding::kFailed},
      {"nöde", true, 9, 0, 0, 0, 612500ms, TargetEnding::kHalted},
      {"n2", false, 0, 0, 0, 0, 0ms, TargetEnding::kCompleted},
  };
  // Each column is as wide as its widest entry, and the times are aligned on the right with one
  // decimal, so 41230ms reads 41.2s. The name "nöde" takes five bytes but four columns and is
  // padded by the latter. A completed target gets no closing word, and a halted one reads
  // "stopped".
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
  // Target "a" is listed twice, so two runs are expected of it, but it gets one summary, in the
  // place where it first appears.
  run::RunLedger ledger({"a", "b", "a", "c"});
  LedgerEvents events(ledger);
  TargetRef first = events.start("a");
  events.stepStarted(first, "one");
  events.stepEnded(first, StepOutcome::kUpdated);
  events.stepEnded(first, StepOutcome::kSkipped);
  events.finish(first, TargetEnding::kCompleted);
  TargetRef b = events.start("b");
  events.stepStarted(b, "one");
  events.stepEnded(b, StepOutcome::kFailed);
  events.finish(b, TargetEnding::kFailed);

  std::vector<TargetSummary> summaries = ledger.summaries();
  EXPECT_THAT(summaries,
              ElementsAre(Field(&TargetSummary::name, "a"), Field(&TargetSummary::name, "b"),
                          Field(&TargetSummary::name, "c")));
  EXPECT_EQ(summaries[0].updated, 1);
  EXPECT_EQ(summaries[0].skipped, 1);
  // The only run of "a" so far has completed, but the second one expected has not started, so the
  // ending is still kHalted.
  EXPECT_EQ(summaries[0].ending, TargetEnding::kHalted);
  EXPECT_EQ(summaries[1].failed, 1);
  EXPECT_EQ(summaries[1].ending, TargetEnding::kFailed);
  EXPECT_FALSE(summaries[2].started);

  TargetRef second = events.start("a");
  events.stepEnded(second, StepOutcome::kUnchanged);
  events.finish(second, TargetEnding::kCompleted);
  // The earlier vector is a copy and does not follow the ledger, so it has to be fetched again.
  // The second run adds its unchanged step to the first run's counts, and with both runs complete
  // the ending changes to kCompleted.
  summaries = ledger.summaries();
  EXPECT_EQ(summaries[0].updated, 1);
  EXPECT_EQ(summaries[0].unchanged, 1);
  EXPECT_EQ(summaries[0].ending, TargetEnding::kCompleted);
}

TEST(RecapTest, StatusShowsTheTargetOrTheFleetAndTheLongestRunningStep) {
  run::RunLedger ledger({"a", "b", "c", "d", "e"});
  LedgerEvents events(ledger);
  // Taken before any target starts, so times computed from it can only be a little short, never
  // too long.
  auto start = run::RunLedger::Clock::now();
  // There is nothing to show until a deployment has begun.
  EXPECT_EQ(ledger.progress(start), std::nullopt);
  ledger.deploymentStarted({.index = 0, .targets = {"a"}, .parallel = 1});
  TargetRef a = events.start("a");
  // No step has started yet, hence "preparing". Seconds are cut, not rounded, so 1500ms shows 1s,
  // and the extra half second absorbs the time between taking the start and starting the target.
  EXPECT_EQ(progressText(ledger.progress(start + 1500ms).value()), "[a] preparing 1s");
  events.finish(a, TargetEnding::kCompleted);

  // With several targets in the deployment, the line gives counts for the fleet instead of a
  // single name.
  ledger.deploymentStarted({.index = 1, .targets = {"b", "c", "d", "e"}, .parallel = 4});
  TargetRef b = events.start("b");
  events.stepStarted(b, "Install the Node");
  TargetRef c = events.start("c");
  events.stepStarted(c, "Refresh package metadata");
  events.finish(events.start("d"), TargetEnding::kCompleted);
  events.finish(events.start("e"), TargetEnding::kFailed);
  // b and c are still running. The step of b began before that of c, so it is the longest. The
  // clock is read anew here, after both steps began, so that at least 40s have passed for each.
  EXPECT_EQ(progressText(ledger.progress(run::RunLedger::Clock::now() + 40s).value()),
            "2 running, 2 done, 1 failed; longest: [b] Install the Node 40s");
}

// A restart left to the operator and a rollback are told by notes of the run's target, which the
// recap line ends with, whatever else it says.
TEST(RecapTest, RestartLeftToTheOperatorAndRollbackEndTheTargetsLine) {
  run::RunLedger ledger({"a", "b", "c"});
  LedgerEvents events(ledger);
  TargetRef a = events.start("a");
  // A note with an unrelated field must leave both flags unset, as the first summary shows.
  ledger.note({.where = {.target = a}, .text = "Server FQDN: x", .fields = {{"server_fqdn", "x"}}});
  events.finish(a, TargetEnding::kCompleted);
  TargetRef b = events.start("b");
  // The field's key marks the note as a restart left to the operator, and its value names the
  // service.
  ledger.note({.where = {.target = b},
               .text = "restart needed: svc (Install it)",
               .fields = {{events::kRestartNeededField, "svc"}}});
  events.stepEnded(b, StepOutcome::kFailed);
  events.finish(b, TargetEnding::kFailed);
  TargetRef c = events.start("c");
  const RolledBack rolledBack{.package = "mervanth-node", .from = "1.2-1", .to = "1.1-1"};
  ledger.note({.where = {.target = c},
               .text = "rolled back mervanth-node 1.2-1 -> 1.1-1",
               .fields = events::rolledBackFields(rolledBack)});
  events.stepEnded(c, StepOutcome::kFailed);
  events.finish(c, TargetEnding::kFailed);
  std::vector<TargetSummary> summaries = ledger.summaries();
  EXPECT_FALSE(summaries[0].restartNeeded);
  EXPECT_TRUE(summaries[1].restartNeeded);
  EXPECT_EQ(summaries[1].rolledBack, std::nullopt);
  EXPECT_EQ(summaries[2].rolledBack, rolledBack);
  // The rollback can also be asked for by run number, which is why the helper's returned reference
  // is kept.
  EXPECT_EQ(ledger.rolledBackOf(c.run), rolledBack);
  // Real wall times differ from run to run, so they are set to a fixed value to compare the text
  // exactly.
  summaries[0].wallTime = summaries[1].wallTime = summaries[2].wallTime = 1s;
  // The remark comes after the ending, so a failed target shows both.
  EXPECT_EQ(formatRecap(summaries),
            "\nRECAP\n"
            "a  updated=0  unchanged=0  failed=0  skipped=0  1.0s\n"
            "b  updated=0  unchanged=0  failed=1  skipped=0  1.0s  failed  restart needed\n"
            "c  updated=0  unchanged=0  failed=1  skipped=0  1.0s  failed  rolled back\n");
}

// The routine refresh updates on every run and is no change; any other update is.
TEST(RecapTest, LedgerTellsWhetherAnythingChangedBesidesTheRoutineSteps) {
  run::RunLedger ledger({"a"});
  LedgerEvents events(ledger);
  TargetRef a = events.start("a");
  events.stepEnded(a, StepOutcome::kUpdated, true);
  events.stepEnded(a, StepOutcome::kUnchanged);
  events.stepEnded(a, StepOutcome::kSkipped);
  // A routine update, an unchanged step and a skipped one together still count as no change.
  EXPECT_FALSE(ledger.changedAnything());
  // The same outcome as the first step but without the routine flag, which alone makes the
  // difference.
  events.stepEnded(a, StepOutcome::kUpdated);
  EXPECT_TRUE(ledger.changedAnything());
}

}  // namespace
}  // namespace qel::output
