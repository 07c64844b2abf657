/*
 * Makes the running Server drift from its configuration and checks that the installer restarts it
 * when that is needed and not otherwise. Snapshots of the Server, its main process and the
 * keystores its starts have logged, are the evidence: a restart changes the first and lengthens
 * the second. Each stage compares its snapshot with the one before (installed, drifted, dry run,
 * fixed, run again), so their order is fixed.
 */
#include "e2e/restart_on_change.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/host_state.h"
#include "e2e/installation.h"
#include "support/run_files.h"

namespace qel::e2e {
namespace {

using qel::testing::Column;
using qel::testing::ReportedStep;
using qel::testing::reportedSteps;

constexpr const char* kUnit = "mervanth-server";
// The stand-in Server takes its keystore from this line first; the defaults name kKeystore.
constexpr const char* kProperties = "/opt/mervanth/server/quarkus.properties";
constexpr const char* kKey = "quarkus.http.ssl.certificate.key-store-file";
constexpr const char* kKeystore = "/opt/mervanth/mervanth.jks";
// A copy of the real keystore, so the Server can serve with it and only the logged path tells the
// two apart.
constexpr const char* kDrifted = "/opt/mervanth/drifted.jks";

// The running Server as its host tells it: systemd's main process, and the keystore that each
// start of the Server said it serves with, oldest first.
struct RunningServer {
  std::string mainProcess;
  std::vector<std::string> keystores;

  // Equal snapshots mean that no restart happened in between; a restart onto the same keystore
  // would still differ in the process and the list's length.
  bool operator==(const RunningServer&) const = default;
  // Googletest finds this through argument-dependent lookup and uses it to print a snapshot in a
  // failed comparison.
  friend void PrintTo(const RunningServer& server, std::ostream* os) {
    *os << fmt::format("main process {}, keystores [{}]", server.mainProcess,
                       fmt::join(server.keystores, ", "));
  }
};

RunningServer runningServer(const Testbed& bed, const Host& server) {
  RunningServer running{mainProcess(bed, server, kUnit), {}};
  // -o cat leaves out the journal's own prefix, so the pattern can anchor at the start of the
  // message, and sed prints just the path that follows it. Earlier starts stay in the journal, so
  // the list grows with each one.
  std::istringstream lines(
      bed.exec(server, fmt::format("journalctl -u {} -o cat --no-pager | "
                                   "sed -n 's/^serving on port [0-9]* with the keystore //p'",
                                   kUnit))
          .standardOutput);
  for (std::string line; std::getline(lines, line);) running.keystores.push_back(line);
  return running;
}

// The steps as qel::testing::reportedSteps gives a report's: "verdict step".
std::vector<std::string> verdictLines(const std::vector<ReportedStep>& steps) {
  std::vector<std::string> lines;
  // Has to give the same form as reportedSteps, for example "updated Restart mervanth-server",
  // since the two lists are compared as strings.
  for (const ReportedStep& step : steps) lines.push_back(step.verdict + " " + step.name);
  return lines;
}

// The Server's steps in a run of column on the drifted host: the Quarkus keystore path step puts
// the line back, and the running Server is restarted for it and then watched, which a dry run
// leaves out.
std::vector<std::string> stepsAfterDrift(const Testbed& bed, Column column) {
  std::vector<ReportedStep> steps = expectedSteps(bed, config::ComponentName::kServer, column);
  std::ranges::find(steps, "SSL - update keystore path (Quarkus)", &ReportedStep::name)->verdict =
      "updated";
  // The restart and its check come directly after this step. Inserting may move the vector's
  // elements, so start must not be used afterwards.
  auto start = std::ranges::find(steps, "Start and enable mervanth-server", &ReportedStep::name);
  const bool dryRun = column == Column::kDryRunOnInstalledHost;
  steps.insert(start + 1, {ReportedStep{"Restart mervanth-server", "updated"},
                           ReportedStep{"Check that mervanth-server stays up",
                                        dryRun ? "skipped" : "unchanged"}});
  return verdictLines(steps);
}

}  // namespace

void expectKeystoreDriftRestartsTheServerOnce(const Testbed& bed, const Secrets& secrets) {
  SCOPED_TRACE("the keystore line drifted under the running Server");
  const Host& server = bed.host(0);
  const std::vector<std::string> serverOnly = {"-deployment", writeDeployment(bed, secrets),
                                               "-limit", server.name};
  // Takes the extra options by value and puts the shared ones in front: {"-diff"} becomes
  // -deployment, its path, -limit, the Server's name, -diff.
  auto serverOnlyWith = [&](std::vector<std::string> more) {
    more.insert(more.begin(), serverOnly.begin(), serverOnly.end());
    return more;
  };

  const RunningServer installed = runningServer(bed, server);
  // back() needs a non-empty list, hence the fatal check first. The next one makes sure that the
  // test starts from the keystore that the run should restore.
  ASSERT_FALSE(installed.keystores.empty());
  ASSERT_EQ(installed.keystores.back(), kKeystore);
  // set -e turns a failure of any command into a non-zero exit code. sed uses | as its delimiter
  // because the paths contain slashes. The restart makes the live process use the copy, so that
  // putting the line back calls for another restart.
  exec::Result drift =
      bed.exec(server, fmt::format("set -e\ncp -p {keystore} {drifted}\n"
                                   "sed -i 's|^{key}=.*|{key}={drifted}|' {properties}\n"
                                   "systemctl restart {unit}",
                                   fmt::arg("keystore", kKeystore), fmt::arg("drifted", kDrifted),
                                   fmt::arg("key", kKey), fmt::arg("properties", kProperties),
                                   fmt::arg("unit", kUnit)));
  ASSERT_EQ(drift.exitCode, 0) << drift.standardOutput << drift.standardError;
  RunningServer drifted;
  // The Server may log its keystore only after systemctl has returned, so this polls for a new
  // entry. drifted keeps the last snapshot, which serves the failure message and is the baseline
  // for the runs below.
  ASSERT_TRUE(eventually(
      [&] {
        drifted = runningServer(bed, server);
        return drifted.keystores.size() > installed.keystores.size();
      },
      std::chrono::seconds(30)))
      << ::testing::PrintToString(drifted);
  ASSERT_EQ(drifted.keystores.back(), kDrifted);

  // With -detailed-exitcode, pending changes are expected to show as exit status 2. The steps say
  // "updated" although the host must stay as it was, which the snapshot below confirms.
  InstallerOutcome dryRun = runInstaller(bed, serverOnlyWith({"-dry-run", "-detailed-exitcode"}));
  EXPECT_EQ(dryRun.exitStatus, 2) << dryRun.out << dryRun.err;
  EXPECT_EQ(reportedSteps(dryRun.out)[server.name],
            stepsAfterDrift(bed, Column::kDryRunOnInstalledHost))
      << dryRun.out;
  EXPECT_EQ(runningServer(bed, server), drifted) << "the dry run restarted the Server";

  InstallerOutcome fixed = runInstaller(bed, serverOnlyWith({"-diff"}));
  ASSERT_EQ(fixed.exitStatus, 0) << fixed.out << fixed.err;
  EXPECT_EQ(reportedSteps(fixed.out)[server.name], stepsAfterDrift(bed, Column::kSecondRun))
      << fixed.out;
  // Matched as one piece from the start of a line, so the report must name the step that caused
  // the restart directly below it.
  EXPECT_THAT(fixed.out, ::testing::HasSubstr(fmt::format(
                             "\nupdated: [{}] Restart mervanth-server\n    mervanth-server: "
                             "active -> restarted (SSL - update keystore path (Quarkus))\n",
                             server.name)));
  const RunningServer restarted = runningServer(bed, server);
  EXPECT_NE(restarted.mainProcess, drifted.mainProcess);
  // If the drifted list was [mervanth.jks, drifted.jks], the expected one is [mervanth.jks,
  // drifted.jks, mervanth.jks]. A second restart would add a fourth entry and fail, even with the
  // right keystore last.
  std::vector<std::string> onceMore = drifted.keystores;
  onceMore.push_back(kKeystore);
  EXPECT_EQ(restarted.keystores, onceMore)
      << "the run restarts the Server once, onto the keystore its line names";

  InstallerOutcome again = runInstaller(bed, serverOnly);
  ASSERT_EQ(again.exitStatus, 0) << again.out << again.err;
  // The plain second-run table, without the two inserted steps: once the line is right, the
  // restart must not appear in the report at all.
  EXPECT_EQ(reportedSteps(again.out)[server.name],
            verdictLines(expectedSteps(bed, config::ComponentName::kServer, Column::kSecondRun)))
      << again.out;
  EXPECT_EQ(runningServer(bed, server), restarted) << "the second run restarted the Server";
  // The copy goes last, when the Server no longer serves with it; the snapshots above rely on it
  // while the line still names it.
  EXPECT_EQ(bed.exec(server, std::string("rm ") + kDrifted).exitCode, 0);
}

}  // namespace qel::e2e
