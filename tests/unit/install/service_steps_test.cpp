#include "install/service_steps.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "support/fake_target.h"
#include "support/install_context.h"
#include "support/report_lines.h"
#include "trace/learned_secrets.h"
#include "util/cancel.h"

namespace qel::install {
namespace {

using qel::testing::FakeTarget;
using qel::testing::stepLines;
using qel::testing::Succeeded;

const ServiceSteps kService{.unit = "mervanth-node",
                            .startStep = "Start it",
                            .restartStep = "Restart it",
                            .gateStep = "Check it",
                            .restartTriggers = {"Install it", "Configure it"}};

struct StartCase {
  std::string name;
  bool activeBefore;
  // The restarts systemd made by itself since the unit's last start.
  int crashes;
  std::vector<std::string> updated;
  ValueMap vars;
  bool dryRun;
  // The report after the start, and the restarts the unit saw.
  std::string report;
  int restarts;
};

std::string lines(const std::vector<qel::testing::ReportedStep>& steps) {
  return stepLines("backup1", steps);
}

TEST(ServiceStepsTest, RestartsARunningServiceOnlyForTheChangesItLoads) {
  const std::vector<StartCase> cases = {
      {"started: the start loads everything",
       false,
       0,
       {"Install it", "Configure it"},
       {},
       false,
       "\nSTEP [Start it]\nupdated: [backup1] Start it\n"
       "    mervanth-node: inactive -> active\n"
       "\nSTEP [Check it]\nunchanged: [backup1] Check it\n",
       0},
      {"running, nothing it loads changed",
       true,
       0,
       {"Add package repository", "Changing ownership of the files"},
       {},
       false,
       lines({{"Start it", "unchanged"}}),
       0},
      {"running, its configuration changed",
       true,
       0,
       {"Add package repository", "Configure it", "Install it"},
       {},
       false,
       lines({{"Start it", "unchanged"}, {"Restart it", "updated"}}) +
           "    mervanth-node: active -> restarted (Configure it, Install it)\n" +
           lines({{"Check it", "unchanged"}}),
       1},
      {"running, restart left to the operator",
       true,
       0,
       {"Configure it"},
       {{"qeli_restart_on_change", false}},
       false,
       lines({{"Start it", "unchanged"}}) + "restart needed: mervanth-node (Configure it)\n",
       0},
      {"started with the gate turned off",
       false,
       0,
       {},
       {{"qeli_health_wait", "0s"}},
       false,
       lines({{"Start it", "updated"}}) + "    mervanth-node: inactive -> active\n",
       0},
      {"running, but only between the crashes that systemd restarts it after",
       true,
       6,
       {},
       {},
       false,
       lines({{"Start it", "unchanged"}, {"Restart it", "updated"}}) +
           "    mervanth-node: active -> restarted (systemd restarted it 6 times)\n" +
           lines({{"Check it", "unchanged"}}),
       1},
      {"dry run predicts the restart and leaves out the gate",
       true,
       0,
       {"Configure it"},
       {},
       true,
       lines({{"Start it", "unchanged"}, {"Restart it", "updated"}}) +
           "    mervanth-node: active -> restarted (Configure it)\n" +
           lines({{"Check it", "skipped"}}),
       0},
  };
  for (const StartCase& start : cases) {
    SCOPED_TRACE(start.name);
    FakeTarget target(FakeTarget::debian12());
    target.installPackage("mervanth-node");
    target.enabledUnits.insert("mervanth-node");
    if (start.activeBefore) target.activeUnits.insert("mervanth-node");
    if (start.crashes > 0) target.automaticRestarts["mervanth-node"] = start.crashes;
    std::ostringstream out;
    Context ctx = qel::testing::fakeContext(
        target, config::ComponentName::kNode, config::Vars(start.vars), out, start.dryRun, nullptr,
        std::make_shared<modules::ChangeRecorder>(std::make_shared<trace::LearnedSecrets>()));
    ctx.updatedSteps = start.updated;
    EXPECT_THAT(startService(ctx, kService), Succeeded());
    EXPECT_EQ(out.str(), start.report);
    EXPECT_EQ(target.restartedUnits["mervanth-node"], start.restarts);
  }
}

// Passes every command on to the target, and stops the run once the unit was asked whether it is
// active: the start step ends, and what comes after it must not start.
class StopAfterActiveCheck final : public exec::Executor {
 public:
  StopAfterActiveCheck(std::shared_ptr<exec::Executor> target, std::stop_source stop)
      : target_(std::move(target)), stop_(std::move(stop)) {}
  exec::Outcome run(std::stop_token token, const exec::Command& command) override {
    exec::Outcome outcome = target_->run(token, command);
    if (command.args.size() > 1 && command.args[1] == "is-active") stop_.request_stop();
    return outcome;
  }

 private:
  std::shared_ptr<exec::Executor> target_;
  std::stop_source stop_;
};

TEST(ServiceStepsTest, StopDuringTheStartStepStartsNoRestart) {
  FakeTarget target(FakeTarget::debian12());
  target.installPackage("mervanth-node");
  target.enabledUnits.insert("mervanth-node");
  target.activeUnits.insert("mervanth-node");
  std::ostringstream out;
  Context ctx =
      qel::testing::fakeContext(target, config::ComponentName::kNode, config::Vars(), out);
  std::stop_source stop;
  ctx.stop = stop.get_token();
  ctx.modules.systemd.exec = std::make_shared<StopAfterActiveCheck>(target.executor(), stop);
  ctx.updatedSteps = {"Configure it"};
  EXPECT_TRUE(startService(ctx, kService).is(kCancelled));
  EXPECT_EQ(target.restartedUnits["mervanth-node"], 0);
  EXPECT_EQ(out.str(), lines({{"Start it", "unchanged"}}));
}

}  // namespace
}  // namespace qel::install
