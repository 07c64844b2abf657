/*
 * Feeds a MetricsFile the events of a run and checks the Prometheus text it gives. text() takes
 * the exit status and the end time as arguments, so it can be asked during the run and after it,
 * and the test does both. Steps add up over the calls, which makes their order matter.
 */
#include "output/metrics_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qel::output {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

events::StepEnded step(events::StepOutcome outcome, bool routine = false) {
  return {.ref = {.where = {.target = {.name = "node1"}, .component = "node"}, .step = "a step"},
          .outcome = outcome,
          .routine = routine};
}

// A label value that holds a quote, a backslash and a line feed stays one label; a routine update
// is no change, a real one is; every state and verdict gets a series, counted or 0.
TEST(MetricsFileTest, LabelsChangesAndCounts) {
  // The test looks at text() alone, so it never reads this path.
  MetricsFile metrics("unused.prom");
  // Given in milliseconds: 1'700'000'000'250 has to come out as 1700000000.250 seconds.
  const auto start =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'250));
  // The label holds only what follows the last slash; the backslash does not separate directories.
  metrics.runStarted(
      {.deploymentPath = "/srv/we\"ird\\site\n.yml", .dryRun = true, .startTime = start});
  metrics.stepEnded(step(events::StepOutcome::kUpdated, /*routine=*/true));
  metrics.stepEnded(step(events::StepOutcome::kUnchanged));
  // Asked before the run has ended: one routine update and one unchanged step still count as no
  // change.
  EXPECT_THAT(
      metrics.text(0, start),
      HasSubstr(
          "qel_installer_changed{deployment=\"we\\\"ird\\\\site\\n.yml\",dry_run=\"true\"} 0\n"));
  metrics.stepEnded(step(events::StepOutcome::kUpdated));
  // node1 started and keeps its default ending, so it counts as "ok"; node2 counts as "not
  // selected".
  metrics.runEnded({.targets = std::vector<events::TargetSummary>{
                        {.name = "node1", .started = true},
                        {.name = "node2", .started = false, .selected = false}}});
  const std::string text = metrics.text(2, start + std::chrono::milliseconds(1500));
  const std::string labels = "deployment=\"we\\\"ird\\\\site\\n.yml\",dry_run=\"true\"";
  // Two updated steps, but "changed" is 1, as the routine one counts only as a step. Exit status 2
  // is reported together with a success of 1.
  for (const std::string& line : {
           "qel_installer_run_success{" + labels + "} 1\n",
           "qel_installer_run_exit_status{" + labels + "} 2\n",
           "qel_installer_run_start_timestamp_seconds{" + labels + "} 1700000000.250\n",
           "qel_installer_run_duration_seconds{" + labels + "} 1.500\n",
           "qel_installer_changed{" + labels + "} 1\n",
           "qel_installer_targets{" + labels + ",state=\"ok\"} 1\n",
           "qel_installer_targets{" + labels + ",state=\"not selected\"} 1\n",
           "qel_installer_targets{" + labels + ",state=\"failed\"} 0\n",
           "qel_installer_steps{" + labels + ",verdict=\"updated\"} 2\n",
           "qel_installer_steps{" + labels + ",verdict=\"skipped\"} 0\n",
           std::string("# TYPE qel_installer_steps gauge\n"),
       }) {
    EXPECT_THAT(text, HasSubstr(line));
  }
  // Numbers must not switch to exponent form, which default stream formatting would do with the
  // start time, giving 1.7e+09.
  EXPECT_THAT(text, Not(HasSubstr("e+")));
}

}  // namespace
}  // namespace qel::output
