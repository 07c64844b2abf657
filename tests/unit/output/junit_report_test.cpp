/*
 * Feeds a JUnitReport the events of a small failed run and reads the XML file back as JSON to
 * compare suites and cases. The events must come in run order, from component start through its
 * steps to the end of component, target and run, because the report gathers its suites from them.
 * Comparing parsed values instead of raw XML also proves that special characters survive the round
 * trip.
 */
#include "output/junit_report.h"

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/error_matchers.h"
#include "support/run_files.h"
#include "support/temp_dir.h"

namespace qel::output {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qel::testing::Succeeded;

// Builds one expected case in the shape junitSuites returns. The message stays null for passed and
// skipped cases, and only failures give one.
json testCase(const std::string& suite, const std::string& name, const std::string& status,
              json message = nullptr) {
  return {{"name", name}, {"classname", suite}, {"status", status}, {"message", message}};
}

// A suite per component on a target, a testcase per step; a failed step fails with its masked
// error, a skipped one is skipped, and a target that failed before any step gets a failing case.
TEST(JUnitReportTest, StepsBecomeTestcasesAndNoFailureGoesUnseen) {
  qel::testing::TempDir dir;
  auto secrets = std::make_shared<trace::LearnedSecrets>();
  // Must be known to the report before the failing step, whose error contains it.
  secrets->add("Canary-31");
  JUnitReport report(dir / "junit.xml", secrets);
  const events::TargetRef backup1{.name = "backup1", .run = 0};
  const events::ComponentRef server{.target = backup1, .component = "server"};
  report.componentStarted(server);
  // A routine update is an ordinary passed case; the report makes no difference here.
  report.stepEnded({.ref = {.where = server, .step = "Refresh package metadata"},
                    .outcome = events::StepOutcome::kUpdated,
                    .duration = 1500ms,
                    .routine = true});
  report.stepEnded({.ref = {.where = server, .step = "Login to the Server"},
                    .outcome = events::StepOutcome::kSkipped});
  // The markup in the name must be escaped in the XML and read back unchanged. In the error, the
  // line feed survives, while the control byte, which XML cannot hold, becomes U+FFFD.
  report.stepEnded({.ref = {.where = server, .step = "Configure <Server> & \"keys\""},
                    .outcome = events::StepOutcome::kFailed,
                    .error = "Configure: password Canary-31\nrefused\x01"});
  // The same failure is told again for the component and the target, yet no further case is
  // expected, since the failed step already shows it.
  report.componentEnded({.where = server, .error = "Configure: password Canary-31 refused"});
  report.targetEnded({.target = backup1,
                      .ending = events::TargetEnding::kFailed,
                      .error = "Configure: password Canary-31 refused"});
  // A target that failed before its first component.
  report.targetEnded({.target = {.name = "node2", .run = 1},
                      .ending = events::TargetEnding::kFailed,
                      .error = "connect to node2: host unreachable"});
  report.runEnded({.exitStatus = 1});
  // Stops the test if the report holds an error, before the file is read.
  ASSERT_THAT(report.error(), Succeeded());

  const std::string suite = "server on backup1";
  // Suites are expected in the order they came up, and json::array keeps a list a list even where
  // it has one element.
  const json expected = json::array(
      {{{"name", suite},
        {"cases", json::array({testCase(suite, "Refresh package metadata", "passed"),
                               testCase(suite, "Login to the Server", "skipped"),
                               testCase(suite, "Configure <Server> & \"keys\"", "failure",
                                        "Configure: password ***\nrefused\uFFFD")})}},
       {{"name", "node2"},
        {"cases", json::array({testCase("node2", "node2", "failure",
                                        "connect to node2: host unreachable")})}}});
  EXPECT_EQ(qel::testing::junitSuites(dir / "junit.xml"), expected);
}

}  // namespace
}  // namespace qel::output
