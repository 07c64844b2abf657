/*
 * Runs holdHealthGate against a scripted unit instead of a real target and checks its error, its
 * step output and the commands it sends. A test fills a ScriptedUnit with systemctl answers, a
 * journal and a health command result, and holdGate puts that unit behind a Context and returns
 * what the gate produced. The unit also records the commands it is given, so a test can tell which
 * one came last. The comparison of two samples and the reading of the settings are tested
 * directly, without an executor.
 */
#include "install/health_gate.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "util/cancel.h"

namespace qel::install {
namespace {

using qel::testing::FailedWith;
using qel::testing::Succeeded;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kAdminPass = "N3w-admin!";
constexpr const char* kUnit = "mervanth-node";

// SubState follows from state: "active" gives running, "inactive" gives dead, and whatever else,
// "activating" included, gives failed. A test that needs another pairing has to write its text by
// hand.
std::string sampleText(const std::string& state, const std::string& result = "success",
                       int restarts = 0, long since = 1000) {
  const std::string sub = state == "active" ? "running" : state == "inactive" ? "dead" : "failed";
  return "ActiveState=" + state + "\nSubState=" + sub + "\nResult=" + result +
         "\nNRestarts=" + std::to_string(restarts) +
         "\nActiveEnterTimestampMonotonic=" + std::to_string(since) + "\n";
}

// A unit on a target as the gate asks it: each `systemctl show` answers the next of samples (the
// last one again once they run out), journalctl the journal, the health command its result.
class ScriptedUnit final : public exec::Executor {
 public:
  exec::Outcome run(std::stop_token, const exec::Command& command) override {
    commands.push_back(command);
    const std::string& program = command.args.front();
    if (program == "systemctl") {
      // The index stops at the last sample, so a single sample stands for a state that lasts.
      // samples must not be empty: at() would then throw std::out_of_range.
      const std::string answer = samples.at(std::min(shown, samples.size() - 1));
      ++shown;
      // The callback gets the count with this answer included, so 2 means the second sample is
      // about to be returned. A stop requested here falls in the middle of the watch.
      if (afterSample) afterSample(shown);
      return {{answer, "", 0}, {}};
    }
    if (program == "journalctl") return {{journal, "", 0}, {}};
    // Whatever is neither systemctl nor journalctl counts as the health command, which arrives
    // wrapped in timeout.
    return {healthCommand, {}};
  }

  std::vector<std::string> samples;
  std::size_t shown = 0;
  std::function<void(std::size_t)> afterSample;
  // The second line carries the admin password and ends in \r\n, so that the expected output
  // proves both the masking and the removal of the line ending.
  std::string journal =
      "Dec 18 node-agent[42]: cannot load libmervanth-crypto.so.3\n"
      "Dec 18 node-agent[42]: admin N3w-admin! refused\r\n";
  exec::Result healthCommand;
  std::vector<exec::Command> commands;
};

struct GateRun {
  Change change;
  std::vector<std::string> output;
};

GateRun holdGate(ScriptedUnit& unit, const HealthSettings& settings, std::stop_token stop = {}) {
  // The unit lives on the test's stack, so the deleter does nothing; the pointer must not be used
  // after the unit is gone.
  auto executor = std::shared_ptr<exec::Executor>(&unit, [](exec::Executor*) {});
  Context ctx;
  ctx.stop = stop;
  ctx.vars = config::Vars(ValueMap{{"admin_pass", kAdminPass}});
  ctx.modules = newModules(executor, nullptr, false, nullptr);
  // With a pause of 1 ms several samples fit into the short waits used here.
  ctx.healthPause = std::chrono::milliseconds(1);
  Change change = holdHealthGate(ctx, kUnit, settings);
  return {change, ctx.stepOutput};
}

const HealthSettings kWatchOnly{.wait = std::chrono::milliseconds(30)};

const std::vector<std::string> kMaskedJournal = {
    "Dec 18 node-agent[42]: cannot load libmervanth-crypto.so.3",
    "Dec 18 node-agent[42]: admin *** refused"};

struct GateCase {
  std::string name;
  std::vector<std::string> samples;
  std::string error;  // empty: the gate holds
};

// The cases differ in what changes between the first two samples: the state, the restart count (0
// to 1) or, with the count still 0, the time of becoming active (1000 to 2000). The messages say
// 0s because the watch lasts only 30 ms. A unit that is not active in its first sample fails as
// well.
TEST(HealthGateTest, FailsWhenTheUnitDoesNotStayUpAndShowsItsJournalMasked) {
  const std::vector<GateCase> cases = {
      {"active throughout", {sampleText("active")}, ""},
      {"left active",
       {sampleText("active"), sampleText("failed", "exit-code")},
       "mervanth-node left active after 0s (failed, exit-code)"},
      {"stopped cleanly",
       {sampleText("active"), sampleText("inactive")},
       "mervanth-node left active after 0s (inactive, dead)"},
      {"restarted by systemd",
       {sampleText("active"), sampleText("active", "success", 1)},
       "mervanth-node was restarted by systemd within 0s (restarts 0 -> 1)"},
      {"started again",
       {sampleText("active"), sampleText("active", "success", 0, 2000)},
       "mervanth-node was started again within 0s"},
      {"never active",
       {sampleText("activating", "exit-code")},
       "mervanth-node left active after 0s (activating, exit-code)"},
  };
  for (const GateCase& gate : cases) {
    SCOPED_TRACE(gate.name);
    ScriptedUnit unit;
    unit.samples = gate.samples;
    GateRun run = holdGate(unit, kWatchOnly);
    EXPECT_FALSE(run.change.changed);
    if (gate.error.empty()) {
      EXPECT_THAT(run.change.error, Succeeded());
      EXPECT_THAT(run.output, IsEmpty());
      EXPECT_GE(unit.shown, 2U) << "one sample is no watch";
      continue;
    }
    EXPECT_THAT(run.change.error, FailedWith(::testing::Eq(gate.error)));
    EXPECT_EQ(run.output, kMaskedJournal);
    // The journal is asked for last, once the failure is known, and is marked as a query because
    // it only reads.
    EXPECT_EQ(unit.commands.back().args,
              (std::vector<std::string>{"journalctl", "-u", kUnit, "-n", "20", "--no-pager"}));
    EXPECT_TRUE(unit.commands.back().query);
  }
}

// Elapsed time is cut to whole seconds, not rounded: 2900 ms reads as 2s.
TEST(HealthGateTest, NamesTheStateAndTheWholeSecondsSinceTheGateBegan) {
  modules::UnitConditions first = modules::parseUnitConditions(sampleText("active"));
  // The text mixes line endings, has a line without an equals sign and leaves out the restart
  // count; the parser has to cope with all three.
  modules::UnitConditions failed = modules::parseUnitConditions(
      "ActiveState=failed\r\nSubState=failed\nResult=exit-code\nJunk\n");
  EXPECT_EQ(failed.activeState, "failed");
  EXPECT_EQ(detail::unitFailure(kUnit, first, failed, std::chrono::milliseconds(2900)),
            "mervanth-node left active after 2s (failed, exit-code)");
  EXPECT_EQ(detail::unitFailure(kUnit, first, first, std::chrono::minutes(2)), "");
  // A systemd that counts no restarts leaves the property out every time.
  modules::UnitConditions older = modules::parseUnitConditions("ActiveState=active\n");
  EXPECT_EQ(detail::unitFailure(kUnit, older, older, std::chrono::seconds(1)), "");
}

// timeout exits with 124 when the limit ends the command, and 137 is 128 + 9, a command ended by
// SIGKILL after ignoring the first signal. Both must read as "did not finish", while another
// nonzero code is reported as it is.
TEST(HealthGateTest, HealthCommandMustExitZeroWithinItsLimit) {
  struct CommandCase {
    std::string name;
    exec::Result result;
    std::string error;
  };
  const std::vector<CommandCase> cases = {
      {"passes", {"ok\n", "", 0}, ""},
      {"fails",
       {"HTTP 503 for admin N3w-admin!\n", "curl: (22)\n", 3},
       "qeli_health_command failed with exit code 3"},
      {"times out", {"", "", 124}, "qeli_health_command did not finish within 1s"},
      {"is killed after its limit", {"", "", 137}, "qeli_health_command did not finish within 1s"},
  };
  for (const CommandCase& command : cases) {
    SCOPED_TRACE(command.name);
    ScriptedUnit unit;
    unit.samples = {sampleText("active")};
    unit.healthCommand = command.result;
    GateRun run = holdGate(unit, {.wait = std::chrono::milliseconds(5),
                                  .command = "curl -fsS https://localhost:8181/health",
                                  .commandTimeout = std::chrono::seconds(1)});
    // The command stays one argument to sh -c, so the shell splits it and not the executor. The
    // limit of one second is written as 1.000s, with 5s more before the kill.
    EXPECT_EQ(unit.commands.back().args,
              (std::vector<std::string>{"timeout", "-k", "5s", "1.000s", "/bin/sh", "-c",
                                        "curl -fsS https://localhost:8181/health"}));
    EXPECT_FALSE(unit.commands.back().query);
    if (command.error.empty()) {
      EXPECT_THAT(run.change.error, Succeeded());
      EXPECT_THAT(run.output, IsEmpty());
      continue;
    }
    EXPECT_THAT(run.change.error, FailedWith(::testing::Eq(command.error)));
    // Standard output comes before standard error, each line on its own and masked. The cases that
    // time out have no output to compare.
    if (command.result.exitCode == 3) {
      EXPECT_THAT(run.output, ElementsAre("HTTP 503 for admin ***", "curl: (22)"));
    }
  }
}

// The stop comes with the second sample while 30 seconds of waiting are set, so the gate has to
// end early. The last command being systemctl proves that neither the health command nor the
// journal was run.
TEST(HealthGateTest, StopDuringTheWaitEndsTheGateCancelledWithoutTheCommand) {
  std::stop_source stop;
  ScriptedUnit unit;
  unit.samples = {sampleText("active")};
  unit.afterSample = [&](std::size_t shown) {
    if (shown == 2) stop.request_stop();
  };
  GateRun run = holdGate(unit,
                         {.wait = std::chrono::seconds(30),
                          .command = "true",
                          .commandTimeout = std::chrono::seconds(1)},
                         stop.get_token());
  EXPECT_TRUE(run.change.error.is(kCancelled)) << run.change.error.message();
  EXPECT_EQ(unit.shown, 2U);
  EXPECT_EQ(unit.commands.back().args.front(), "systemctl");
}

// A duration needs its unit: the bare number 5 is refused and quoted as "5", while "0s" is a valid
// wait of zero and "1m30s" gives 90 seconds. A null value counts as not set and is accepted.
TEST(HealthGateTest, ReadsItsSettingsAndRefusesWhatIsNoDuration) {
  Expected<HealthSettings> defaults = healthSettings(config::Vars());
  ASSERT_THAT(defaults, Succeeded());
  EXPECT_EQ(defaults->wait, std::chrono::seconds(5));
  EXPECT_EQ(defaults->commandTimeout, std::chrono::seconds(60));
  EXPECT_EQ(defaults->command, "");

  Expected<HealthSettings> set = healthSettings(config::Vars({{"qeli_health_wait", "0s"},
                                                              {"qeli_health_timeout", "1m30s"},
                                                              {"qeli_health_command", "x"}}));
  ASSERT_THAT(set, Succeeded());
  EXPECT_EQ(set->wait, std::chrono::seconds(0));
  EXPECT_EQ(set->commandTimeout, std::chrono::seconds(90));

  EXPECT_THAT(
      refuseHealthSettings(config::Vars(ValueMap{{"qeli_health_wait", Value(5)}}), "node1"),
      FailedWith(::testing::Eq("qeli_health_wait of target node1: invalid duration \"5\"")));
  EXPECT_THAT(
      refuseHealthSettings(config::Vars(ValueMap{{"qeli_health_timeout", "soon"}}), "node2"),
      FailedWith(::testing::Eq("qeli_health_timeout of target node2: invalid duration \"soon\"")));
  EXPECT_THAT(refuseHealthSettings(config::Vars(ValueMap{{"qeli_health_wait", Value()}}), "node3"),
              Succeeded());
}

}  // namespace
}  // namespace qel::install
