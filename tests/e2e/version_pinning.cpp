/*
 * Runs the installer repeatedly against one booted host with different version variables, and
 * after the runs compares what it printed and recorded with what the host's own package manager
 * says is installed. Both exported checks go through runPinned, which writes a deployment, runs it
 * and picks the install step's lines and the events out of the results. The host keeps its state
 * between runs, so each run starts from the version the one before left, and the order of the runs
 * matters. Both checks end with the newer version installed.
 */
#include "e2e/version_pinning.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/installer_process.h"
#include "support/read_file.h"

namespace qel::e2e {
namespace {

// The health command and the rollback texts further down spell these versions out as literals, so
// a change here must be made there too.
constexpr const char* kOlder = "1.0-1";
constexpr const char* kNewer = "1.1-1";
// Compared with the step header in the output, the step field of the events and the start of the
// error line. If it differs from the installer's own step name, installLines stays empty and
// installEvent stays null.
constexpr const char* kStep = "Install the Node";

struct PinnedRun {
  InstallerOutcome outcome;
  // The verdict line of the install step and the diff lines under it.
  std::string installLines;
  // The step_ended event of the install step, null when there is none.
  nlohmann::json installEvent;
  // The run's target_ended and run_ended events, null when there are none.
  nlohmann::json targetEnded;
  nlohmann::json runEnded;
};

// Runs the Nodes' deployment alone with vars, with -diff and an events file, and more options.
PinnedRun runPinned(const Testbed& bed, const Secrets& secrets,
                    std::map<std::string, std::string> vars, std::vector<std::string> more = {}) {
  const std::string deployment =
      writeDeployment(bed, secrets, {.moreVars = std::move(vars), .withServer = false});
  const std::string events = bed.dir() / "pinned.events";
  std::vector<std::string> options = {"-deployment", deployment, "-diff", "-events", events};
  options.insert(options.end(), more.begin(), more.end());
  PinnedRun run{runInstaller(bed, options), "", nullptr, nullptr, nullptr};
  std::istringstream lines(run.outcome.out);
  bool inStep = false;
  for (std::string line; std::getline(lines, line);) {
    // Only a header line changes the flag, so nothing before the first header is collected, and
    // text after the last header counts towards that last step. Blank lines are dropped, which
    // lets callers compare installLines exactly.
    if (line.starts_with("STEP [")) inStep = line == std::string("STEP [") + kStep + "]";
    if (inStep && !line.starts_with("STEP [") && !line.empty()) run.installLines += line + "\n";
  }
  std::istringstream eventLines(qel::testing::readFile(events));
  for (std::string line; std::getline(eventLines, line);) {
    // A line that is not valid JSON throws here and fails the test. When several events match, the
    // last one is kept.
    nlohmann::json event = nlohmann::json::parse(line);
    if (event["event"] == "step_ended" && event["step"] == kStep) run.installEvent = event;
    if (event["event"] == "target_ended") run.targetEnded = event;
    if (event["event"] == "run_ended") run.runEnded = event;
  }
  return run;
}

std::string verdictLine(const std::string& verdict, const Host& node) {
  return verdict + ": [" + node.name + "] " + kStep + "\n";
}

// The install step's lines when it takes the Node from one version to another.
std::string rolledLines(const Host& node, const std::string& from, const std::string& to) {
  // For a host node1 going from 1.0-1 to 1.1-1 this gives "updated: [node1] Install the Node" and,
  // indented by four spaces, "+ mervanth-node 1.0-1 -> 1.1-1".
  return verdictLine("updated", node) + "    + mervanth-node " + from + " -> " + to + "\n";
}

}  // namespace

std::string installedNodeVersion(const Testbed& bed, const Host& node) {
  // rpm keeps version and release apart, so they are joined with a dash to match the single field
  // of dpkg; the same constants then serve every family. The exit code is ignored, so a failed
  // query shows only in the returned text.
  const std::string query = bed.family() == HostFamily::kDebian
                                ? "dpkg-query --show --showformat='${Version}' mervanth-node"
                                : "rpm -q --queryformat '%{VERSION}-%{RELEASE}' mervanth-node";
  return trimmed(bed.exec(node, query).standardOutput);
}

void expectNodeVersionPinning(const Testbed& bed, const Secrets& secrets) {
  const Host& node = bed.host(1);
  ASSERT_EQ(installedNodeVersion(bed, node), kNewer) << "an unpinned install takes the newest";

  PinnedRun refused = runPinned(bed, secrets, {{"mervanth_node_version", kOlder}});
  EXPECT_EQ(refused.outcome.exitStatus, 1) << refused.outcome.out;
  EXPECT_EQ(refused.outcome.err,
            std::string("qel-installer: ") + kStep + ": mervanth_node_version " + kOlder +
                " is older than the installed " + kNewer +
                ": refusing to downgrade mervanth-node unless mervanth_allow_downgrade is true\n");
  EXPECT_EQ(installedNodeVersion(bed, node), kNewer);

  const std::map<std::string, std::string> downgrade = {{"mervanth_node_version", kOlder},
                                                        {"mervanth_allow_downgrade", "true"}};
  PinnedRun allowed = runPinned(bed, secrets, downgrade);
  ASSERT_EQ(allowed.outcome.exitStatus, 0) << allowed.outcome.out << allowed.outcome.err;
  EXPECT_EQ(allowed.installLines, rolledLines(node, kNewer, kOlder));
  EXPECT_EQ(installedNodeVersion(bed, node), kOlder);

  // The pin equals the installed version, so no permission to downgrade is needed. The exact
  // comparison also proves that no diff line follows the verdict.
  PinnedRun same = runPinned(bed, secrets, {{"mervanth_node_version", kOlder}});
  ASSERT_EQ(same.outcome.exitStatus, 0) << same.outcome.out << same.outcome.err;
  EXPECT_EQ(same.installLines, verdictLine("unchanged", node));

  // 9.9-1 is higher than the installed 1.0-1, so the refusal to downgrade cannot be what fails
  // this run.
  PinnedRun missing = runPinned(bed, secrets, {{"mervanth_node_version", "9.9-1"}});
  EXPECT_EQ(missing.outcome.exitStatus, 1) << missing.outcome.out;
  EXPECT_TRUE(missing.outcome.err.starts_with(std::string("qel-installer: ") + kStep + ": "))
      << missing.outcome.err;
  EXPECT_EQ(installedNodeVersion(bed, node), kOlder);

  // A dry run tells the version that the package manager's simulation would install.
  PinnedRun foreseen = runPinned(bed, secrets, {{"mervanth_node_version", kNewer}}, {"-dry-run"});
  ASSERT_EQ(foreseen.outcome.exitStatus, 0) << foreseen.outcome.out << foreseen.outcome.err;
  EXPECT_EQ(foreseen.installLines, rolledLines(node, kOlder, kNewer));
  // The dry run prints the same lines as the real upgrade, so only this query shows that nothing
  // was installed. The upgrade that follows also has to start from 1.0-1.
  EXPECT_EQ(installedNodeVersion(bed, node), kOlder);

  PinnedRun upgraded = runPinned(bed, secrets, {{"mervanth_node_version", kNewer}});
  ASSERT_EQ(upgraded.outcome.exitStatus, 0) << upgraded.outcome.out << upgraded.outcome.err;
  EXPECT_EQ(upgraded.installLines, rolledLines(node, kOlder, kNewer));
  // Indexing a null JSON value quietly turns it into an object, so a missing event would otherwise
  // look like a wrong diff.
  ASSERT_FALSE(upgraded.installEvent.is_null());
  EXPECT_EQ(upgraded.installEvent["diff"]["packages"],
            nlohmann::json::array({{{"name", "mervanth-node"},
                                    {"version", kNewer},
                                    {"previous_version", kOlder},
                                    {"removed", false}}}));
  EXPECT_EQ(installedNodeVersion(bed, node), kNewer);

  // Back to the older version first, or the unpinned run would have nothing to upgrade.
  ASSERT_EQ(runPinned(bed, secrets, downgrade).outcome.exitStatus, 0);
  ASSERT_EQ(installedNodeVersion(bed, node), kOlder);
  PinnedRun unpinned = runPinned(bed, secrets, {});
  ASSERT_EQ(unpinned.outcome.exitStatus, 0) << unpinned.outcome.out << unpinned.outcome.err;
  EXPECT_TRUE(unpinned.installLines.starts_with(verdictLine("updated", node)))
      << unpinned.installLines;
  EXPECT_EQ(installedNodeVersion(bed, node), kNewer);
}

void expectFailedUpgradeRolledBack(const Testbed& bed, const Secrets& secrets) {
  const Host& node = bed.host(1);
  const std::map<std::string, std::string> downgrade = {{"mervanth_node_version", kOlder},
                                                        {"mervanth_allow_downgrade", "true"}};
  ASSERT_EQ(runPinned(bed, secrets, downgrade).outcome.exitStatus, 0);
  ASSERT_EQ(installedNodeVersion(bed, node), kOlder);

  // The site's own check passes on the older version only.
  const std::string onlyOlder =
      bed.family() == HostFamily::kDebian
          ? "dpkg-query --show --showformat='${Version}' mervanth-node | grep -qx 1.0-1"
          : "rpm -q mervanth-node-1.0-1";
  // mervanth_allow_downgrade is not set, so the rollback has to work without it.
  PinnedRun failed = runPinned(bed, secrets,
                               {{"mervanth_node_version", kNewer},
                                {"qeli_health_command", onlyOlder},
                                {"qeli_rollback_on_failure", "true"}});
  EXPECT_EQ(failed.outcome.exitStatus, 1) << failed.outcome.out;
  EXPECT_EQ(failed.outcome.err,
            "qel-installer: Check that the Node service stays up: qeli_health_command failed "
            "with exit code 1; rolled back mervanth-node 1.1-1 -> 1.0-1\n");
  // The install step itself succeeds and still reports the upgrade; the failure comes later, from
  // the health check.
  EXPECT_EQ(failed.installLines, rolledLines(node, kOlder, kNewer));
  const std::string rollback = "updated: [" + node.name + "] Roll back mervanth-node\n" +
                               "    + mervanth-node 1.1-1 -> 1.0-1\n";
  EXPECT_NE(failed.outcome.out.find(rollback), std::string::npos) << failed.outcome.out;
  EXPECT_NE(failed.outcome.out.find("unchanged: [" + node.name +
                                    "] Check that the Node service stays up\n"),
            std::string::npos)
      << "the gate holds on the version rolled back to: " << failed.outcome.out;
  // One host is deployed, hence one recap line; stopping here keeps the index below in range.
  ASSERT_EQ(failed.outcome.recap.size(), 1u);
  EXPECT_TRUE(failed.outcome.recap[0].ends_with(" failed rolled back"))
      << failed.outcome.recap[0];
  // The direction is the reverse of the upgrade: from 1.1-1 to 1.0-1.
  const nlohmann::json rolledBack = {
      {"package", "mervanth-node"}, {"from", kNewer}, {"to", kOlder}};
  EXPECT_EQ(failed.targetEnded["rolled_back"], rolledBack) << failed.targetEnded;
  EXPECT_EQ(failed.runEnded["targets"][0]["rolled_back"], rolledBack) << failed.runEnded;
  EXPECT_EQ(installedNodeVersion(bed, node), kOlder);
  EXPECT_EQ(bed.exec(node, "systemctl is-active --quiet mervanth-node").exitCode, 0);

  // The same upgrade passes without the health command, which ties the failure above to that
  // command and not to the package.
  PinnedRun upgraded = runPinned(bed, secrets, {{"mervanth_node_version", kNewer}});
  ASSERT_EQ(upgraded.outcome.exitStatus, 0) << upgraded.outcome.out << upgraded.outcome.err;
  EXPECT_EQ(installedNodeVersion(bed, node), kNewer);
}

}  // namespace qel::e2e
