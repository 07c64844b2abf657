// A Node whose service dies as soon as a restart loads a change: the report, the events file and
// the error that a reader of each gets, the installer's events going to the readers the run uses.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "events/run_event_fan_out.h"
#include "install/node_installer.h"
#include "output/event_log.h"
#include "output/report_writer.h"
#include "support/error_matchers.h"
#include "support/fake_target.h"
#include "support/install_context.h"
#include "support/run_files.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using nlohmann::json;
using qel::testing::FakeTarget;
using qel::testing::Succeeded;
using ::testing::HasSubstr;

// Installs a Node twice on one fake Debian 12 target: first cleanly, then with its imported
// certificates cleared and its unit marked to die, so that the second run fails. Both readers of
// the second run hang on one fan-out, which the test also feeds with the run, target and component
// events that go around the installer's own. The report is then checked from its stream and the
// events from the file they were written to.
constexpr const char* kGate = "Check that the Node service stays up";

TEST(HealthGateEventsTest, RestartThatKillsTheNodeIsToldInTheReportAndTheEvents) {
  FakeTarget target(FakeTarget::debian12());
  const config::Vars vars(
      ValueMap{{"server_fqdn", "server1.example.test"}, {"admin_pass", "N3w-admin!"}});
  {
    // The first run reports to a stream of its own, so the expectations on the report below see
    // the second run alone.
    std::ostringstream fresh;
    install::Context ctx =
        qel::testing::fakeContext(target, config::ComponentName::kNode, vars, fresh);
    ASSERT_THAT(install::NodeInstaller().run(ctx), Succeeded());
  }
  // The Server's certificate changed, and the Node's new configuration breaks it.
  target.importedCertificates.clear();
  target.dyingUnits.insert("mervanth-node");

  qel::testing::TempDir dir;
  const std::string path = dir / "events.jsonl";
  // The event log and the change recorder get the same object, so both work from one set of
  // learned secrets.
  auto secrets = std::make_shared<trace::LearnedSecrets>();
  Expected<FileDescriptor> file = output::openEventFile(path);
  ASSERT_THAT(file, Succeeded());
  std::ostringstream report;
  auto events = std::make_shared<events::RunEventFanOut>();
  events->add(std::make_shared<output::ReportWriter>(report));
  events->add(std::make_shared<output::EventLog>(std::move(*file), secrets));
  install::Context ctx =
      qel::testing::fakeContext(target, config::ComponentName::kNode, vars, report, false, nullptr,
                                std::make_shared<modules::ChangeRecorder>(secrets));
  // This has to be set before the installer runs, since its events reach the two readers through
  // the context.
  ctx.events = events;
  // The events the deployment run raises around the installer's own.
  events->runStarted({.version = "test"});
  events->targetStarted(ctx.target);
  events->componentStarted(ctx.where());
  Error error = install::NodeInstaller().run(ctx);
  events->componentEnded({.where = ctx.where(), .error = error.message()});
  events->targetEnded(
      {.target = ctx.target, .ending = events::TargetEnding::kFailed, .error = error.message()});
  events->runEnded(
      {.exitStatus = 1, .error = error.message(), .targets = std::vector<events::TargetSummary>{}});
  // The test holds the fan-out twice, here and in the context. Both references go before the file
  // is read back, so that they no longer keep the event log alive.
  events.reset();
  ctx.events.reset();

  EXPECT_EQ(error.message(),
            std::string(kGate) + ": mervanth-node left active after 0s (failed, exit-code)");
  EXPECT_THAT(report.str(), HasSubstr("failed: [backup1] " + std::string(kGate) +
                                      "\n    Dec 18 12:00:01 backup1 node-agent[42]: cannot load "
                                      "libmervanth-crypto.so.3\n"));
  EXPECT_THAT(report.str(), HasSubstr("updated: [backup1] Restart the Node service\n    "
                                      "mervanth-node: active -> restarted (SSL - import the "
                                      "Server certificate)\n"));

  // Both start as null, so a step that raised no event fails the comparisons below instead of
  // matching by chance.
  json restart;
  json gate;
  for (const json& event :
       qel::testing::eventsNamed(qel::testing::checkedEvents(path), "step_ended")) {
    if (event["step"] == "Restart the Node service") restart = event;
    if (event["step"] == kGate) gate = event;
  }
  EXPECT_EQ(restart["diff"]["services"][0]["triggered_by"],
            json::array({"SSL - import the Server certificate"}));
  EXPECT_EQ(gate["verdict"], "failed");
  EXPECT_EQ(gate["error"], error.message());
  // Stops the test before index 1 is read from a shorter list, and prints the whole event.
  ASSERT_EQ(gate["output"].size(), 2U) << gate;
  EXPECT_EQ(gate["output"][1],
            "Dec 18 12:00:01 backup1 systemd[1]: mervanth-node.service: Failed with result "
            "'exit-code'.");
}

}  // namespace
}  // namespace qel
