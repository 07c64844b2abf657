// A Server and three Nodes on booted Debian hosts, the Nodes installed side by side over shared SSH
// connections with a client per command (qeli_ssh_multiplex: master): the fresh installation, then
// the same deployment again. Then six Nodes with a failure budget, two of them broken, and a retry
// of those two once they are mended. Last, three Nodes rolled to a version whose service dies
// after it starts, a canary first: its health gate stops the rollout, once with the canary rolled
// back to the version it had and once without.

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/host_state.h"
#include "e2e/installation.h"
#include "e2e/version_pinning.h"
#include "support/program_run.h"
#include "support/report_lines.h"
#include "support/run_files.h"

namespace qel::e2e {
namespace {

using qel::testing::componentBlocks;
using qel::testing::recapLineFor;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Key;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

// The shared connections' socket directories under /tmp, and the processes that name one. A run
// killed earlier on this machine may have left some, so a run is judged by what it adds.
std::vector<std::string> sharedConnections() {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
    if (entry.path().filename().string().starts_with("qel-ssh-")) left.push_back(entry.path());
  }
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string cmdline = qel::testing::readFile(entry.path() / "cmdline");
    if (cmdline.find("/tmp/qel-ssh-") != std::string::npos) left.push_back(entry.path());
  }
  return left;
}

// The events file passes its schema and tells the report's steps and recap; the JUnit report has a
// passing suite per component on a target; neither shows a secret.
void expectFilesTellTheReport(const Testbed& bed, const std::string& events,
                              const std::string& junit, const std::string& out, int exitStatus) {
  std::vector<nlohmann::json> lines = qel::testing::checkedEvents(events);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(qel::testing::stepEvents(lines), qel::testing::reportedSteps(out));
  EXPECT_EQ(lines.back()["exit_status"], exitStatus);
  nlohmann::json suites = qel::testing::junitSuites(junit);
  EXPECT_EQ(suites.size(), 4u);
  for (const nlohmann::json& suite : suites) {
    for (const nlohmann::json& test : suite["cases"]) EXPECT_EQ(test["status"], "passed") << test;
  }
  bed.secrets().check("events file", qel::testing::readFile(events));
  bed.secrets().check("JUnit report", qel::testing::readFile(junit));
}

// "target state" for every target of a run_ended event, in its order.
std::vector<std::string> finalStates(const nlohmann::json& runEnded) {
  std::vector<std::string> states;
  for (const nlohmann::json& target : runEnded["targets"]) {
    states.push_back(target["target"].get<std::string>() + " " +
                     target["state"].get<std::string>());
  }
  return states;
}

// Six Nodes, three at a time, two failures allowed: one host unreachable (its SSH server stopped),
// one whose local mirror is gone. The four others are installed and registered, the run
// fails with both failures, and its recap and events agree. Once the two are mended, -retry with
// the events file installs exactly those two and contacts no other host.
void expectBudgetKeepsTheFleetGoingAndRetryMendsIt(const Testbed& bed, const Secrets& secrets) {
  SCOPED_TRACE("failure budget, then -retry");
  const Host& server = bed.host(0);
  const Host& unreachable = bed.host(5);
  const Host& broken = bed.host(6);
  ASSERT_EQ(bed.exec(unreachable, "systemctl stop ssh.service").exitCode, 0);
  const std::string brokenMirror =
      "echo 'deb [trusted=yes] file:/srv/mirror-gone ./' >/etc/apt/sources.list.d/mirror.list";
  ASSERT_EQ(bed.exec(broken, brokenMirror).exitCode, 0);
  std::string deployment = writeDeployment(bed, secrets,
                                           {.moreVars = {{"qeli_ssh_multiplex", "master"}},
                                            .nodeHosts = {1, 2, 3, 4, 5, 6},
                                            .nodesParallel = 3,
                                            .nodesKeys = "    max_failures: 2\n"});
  const std::string events = bed.dir() / "budget.jsonl";
  InstallerOutcome run = runInstaller(bed, {"-deployment", deployment, "-events", events});
  EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
  EXPECT_TRUE(run.err.starts_with("qel-installer: 2 of 7 targets failed: ")) << run.err;
  EXPECT_THAT(run.err, HasSubstr(unreachable.name + ": "));
  EXPECT_THAT(run.err, HasSubstr(broken.name + ": "));
  std::vector<nlohmann::json> lines = qel::testing::checkedEvents(events);
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(finalStates(lines.back()),
              ElementsAre("server1 ok", "node1 ok", "node2 ok", "node3 ok", "node4 ok",
                          "node5 failed", "node6 failed"));
  ASSERT_EQ(run.recap.size(), 7u);
  for (std::size_t i = 0; i < run.recap.size(); ++i) {
    const bool failed = i >= 5;
    EXPECT_EQ(run.recap[i].ends_with(" failed"), failed) << run.recap[i];
  }
  std::string registered = serverNodes(bed, server, secrets.adminPass);
  for (std::size_t i = 1; i <= 4; ++i) expectNodeInstalled(bed, server, bed.host(i));
  EXPECT_THAT(registered, Not(HasSubstr('"' + unreachable.name + '"')));

  ASSERT_EQ(bed.exec(unreachable, "systemctl start ssh.service").exitCode, 0);
  ASSERT_EQ(bed.exec(broken, "rm /etc/apt/sources.list.d/mirror.list").exitCode, 0);
  InstallerProcess retry(bed, {"-deployment", deployment, "-retry", events, "-events", events});
  InstallerOutcome retried = retry.wait();
  EXPECT_EQ(retried.exitStatus, 0) << retried.out << retried.err;
  std::set<std::string> contacted;
  for (const std::string& address : retry.sshDestinations()) contacted.insert(address);
  EXPECT_EQ(contacted, (std::set<std::string>{unreachable.address, broken.address}));
  expectNodeInstalled(bed, server, unreachable);
  expectNodeInstalled(bed, server, broken);
  registered = serverNodes(bed, server, secrets.adminPass);
  EXPECT_THAT(registered, HasSubstr('"' + unreachable.name + '"'));
  EXPECT_THAT(registered, HasSubstr('"' + broken.name + '"'));
}

// The lines that the report shows under the line, indented, without their indent.
std::vector<std::string> linesUnder(const std::string& report, const std::string& line) {
  std::vector<std::string> under;
  std::size_t at = report.find("\n" + line + "\n");
  if (at == std::string::npos) return under;
  std::istringstream rest(report.substr(at + line.size() + 2));
  for (std::string next; std::getline(rest, next) && next.starts_with("    ");) {
    under.push_back(next.substr(4));
  }
  return under;
}

// Three Nodes at 1.1-1 pinned to 1.2-1, a build whose service dies two seconds after each start,
// and rolled out with one canary first and no failure allowed; only these three see that build,
// whose repository has an index of its own.
struct CanaryRollout {
  std::vector<Host> nodes;
  // The Nodes' service processes before the rollout.
  std::map<std::string, std::string> processes;
  std::string deployment;
  std::string events;
  InstallerOutcome run;
  std::vector<std::string> contacted;
  // The events file, checked against its schema.
  std::vector<nlohmann::json> lines;
};

void rollToTheCrashingBuild(const Testbed& bed, const Secrets& secrets,
                            std::map<std::string, std::string> vars, const std::string& events,
                            CanaryRollout& rollout) {
  rollout.nodes = {bed.host(1), bed.host(2), bed.host(3)};
  for (const Host& node : rollout.nodes) {
    ASSERT_EQ(installedNodeVersion(bed, node), "1.1-1") << node.name;
    rollout.processes[node.name] = mainProcess(bed, node, "mervanth-node");
    ASSERT_EQ(bed.exec(node,
                       "echo 'deb [trusted=yes] file:/srv/qel-repo/crashing-node ./' "
                       ">/etc/apt/sources.list.d/crashing-node.list")
                  .exitCode,
              0);
  }
  vars.emplace("mervanth_node_version", "1.2-1");
  rollout.deployment =
      writeDeployment(bed, secrets,
                      {.moreVars = std::move(vars),
                       .nodeHosts = {1, 2, 3},
                       .withServer = false,
                       .nodesKeys = "    batches: [1, \"100%\"]\n    max_failures: 0\n"});
  rollout.events = bed.dir() / events;
  InstallerProcess process(bed, {"-deployment", rollout.deployment, "-events", rollout.events});
  rollout.run = process.wait();
  rollout.contacted = process.sshDestinations();
  rollout.lines = qel::testing::checkedEvents(rollout.events);
  ASSERT_FALSE(rollout.lines.empty());
}

// The rollout stopped at the canary: it failed, only it was contacted, and the other two keep
// their version and their running service.
void expectStoppedAtTheCanary(const Testbed& bed, const CanaryRollout& rollout) {
  const Host& canary = rollout.nodes[0];
  EXPECT_EQ(rollout.run.exitStatus, 1) << rollout.run.out << rollout.run.err;
  EXPECT_THAT(rollout.run.err,
              HasSubstr(canary.name + ": Check that the Node service stays up: mervanth-node "));
  EXPECT_THAT(rollout.contacted, Each(canary.address));
  EXPECT_THAT(qel::testing::reportedSteps(rollout.run.out), ElementsAre(Key(canary.name)))
      << rollout.run.out;
  EXPECT_THAT(finalStates(rollout.lines.back()),
              ElementsAre(canary.name + " failed", rollout.nodes[1].name + " not started",
                          rollout.nodes[2].name + " not started"));
  for (const Host& node : {rollout.nodes[1], rollout.nodes[2]}) {
    EXPECT_EQ(installedNodeVersion(bed, node), "1.1-1") << node.name;
    EXPECT_EQ(mainProcess(bed, node, "mervanth-node"), rollout.processes.at(node.name))
        << node.name;
  }
}

// A dry run of -retry with the rollout's events takes up the failed canary and the Nodes that the
// rollout never started; its report.
std::string expectRetryTakesUpTheThree(const Testbed& bed, const CanaryRollout& rollout) {
  InstallerProcess retry(bed,
                         {"-deployment", rollout.deployment, "-retry", rollout.events, "-dry-run"});
  InstallerOutcome retried = retry.wait();
  EXPECT_EQ(retried.exitStatus, 0) << retried.out << retried.err;
  std::set<std::string> contacted;
  for (const std::string& address : retry.sshDestinations()) contacted.insert(address);
  std::set<std::string> all;
  for (const Host& node : rollout.nodes) all.insert(node.address);
  EXPECT_EQ(contacted, all);
  return retried.out;
}

// With qeli_rollback_on_failure the canary fails its gate on 1.2-1, goes back to 1.1-1 and runs
// it, and still counts as failed, so the rollout stops there. Its error line, its recap line and
// its events say that it was rolled back.
void expectCanaryRolledBack(const Testbed& bed, const Secrets& secrets) {
  SCOPED_TRACE("a canary rolled back after its upgrade");
  CanaryRollout rollout;
  ASSERT_NO_FATAL_FAILURE(rollToTheCrashingBuild(
      bed, secrets, {{"qeli_rollback_on_failure", "true"}}, "rollback.jsonl", rollout));
  expectStoppedAtTheCanary(bed, rollout);
  const Host& canary = rollout.nodes[0];
  const std::string gate = "Check that the Node service stays up";
  EXPECT_THAT(rollout.run.err, HasSubstr("; rolled back mervanth-node 1.2-1 -> 1.1-1"))
      << rollout.run.err;
  EXPECT_THAT(qel::testing::reportedSteps(rollout.run.out)[canary.name],
              IsSupersetOf(std::vector<std::string>{
                  "failed " + gate, "updated Roll back mervanth-node", "unchanged " + gate}))
      << rollout.run.out;
  EXPECT_THAT(rollout.run.recap,
              ElementsAre(HasSubstr(" failed rolled back"), HasSubstr("not started"),
                          HasSubstr("not started"), HasSubstr("stopped after batch 1 of 2")));
  const nlohmann::json rolledBack = {
      {"package", "mervanth-node"}, {"from", "1.2-1"}, {"to", "1.1-1"}};
  std::vector<nlohmann::json> ended = qel::testing::eventsNamed(rollout.lines, "target_ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["rolled_back"], rolledBack) << ended[0];
  EXPECT_EQ(rollout.lines.back()["targets"][0]["rolled_back"], rolledBack) << rollout.lines.back();
  EXPECT_EQ(installedNodeVersion(bed, canary), "1.1-1");
  EXPECT_EQ(bed.exec(canary, "systemctl is-active --quiet mervanth-node").exitCode, 0);
  expectRetryTakesUpTheThree(bed, rollout);
}

// Without the rollback the canary is upgraded and restarted, and fails its health gate, with the
// service's journal under its failed line and in its step's events; the rollout stops there and
// the canary stays on the broken build.
void expectCanaryGateStopsTheRollout(const Testbed& bed, const Secrets& secrets) {
  SCOPED_TRACE("a canary whose service dies after its upgrade");
  CanaryRollout rollout;
  ASSERT_NO_FATAL_FAILURE(rollToTheCrashingBuild(bed, secrets, {}, "canary.jsonl", rollout));
  expectStoppedAtTheCanary(bed, rollout);
  const Host& canary = rollout.nodes[0];
  const std::string gate = "Check that the Node service stays up";
  const std::vector<std::string> journal =
      linesUnder(rollout.run.out, "failed: [" + canary.name + "] " + gate);
  EXPECT_THAT(journal, Contains(HasSubstr("node-agent: cannot load libmervanth-crypto.so.3")))
      << rollout.run.out;
  nlohmann::json gateEnded;
  for (const nlohmann::json& ended : qel::testing::eventsNamed(rollout.lines, "step_ended")) {
    if (ended["target"] == canary.name && ended["step"] == gate) gateEnded = ended;
  }
  EXPECT_EQ(gateEnded["verdict"], "failed") << gateEnded;
  EXPECT_EQ(gateEnded["output"], nlohmann::json(journal)) << gateEnded;
  EXPECT_EQ(installedNodeVersion(bed, canary), "1.2-1");

  // The retry's dry run foresees the upgrade's restart on the two that never started, and the
  // watch that would follow; on the canary, whose service systemd keeps bringing back, it
  // foresees the watch too, so a retry cannot pass the broken canary for a running one.
  std::map<std::string, std::vector<std::string>> steps =
      qel::testing::reportedSteps(expectRetryTakesUpTheThree(bed, rollout));
  const std::vector<std::string> foreseen = {"updated Restart the Node service", "skipped " + gate};
  for (const Host& node : {rollout.nodes[1], rollout.nodes[2]}) {
    EXPECT_THAT(steps[node.name], IsSupersetOf(foreseen));
  }
  EXPECT_THAT(steps[canary.name], Contains("skipped " + gate));
}

TEST(FleetTest, NodesSideBySideFreshThenAgain) {
  if (std::string reason = cannotBootHosts(); !reason.empty()) GTEST_SKIP() << reason;
  Testbed bed({"server1", "node1", "node2", "node3", "node4", "node5", "node6"});
  ASSERT_TRUE(bed.ready());
  const Host& server = bed.host(0);
  const std::vector<Host> nodes = {bed.host(1), bed.host(2), bed.host(3)};
  Secrets secrets;
  const DeploymentOptions fleet{
      .moreVars = {{"qeli_ssh_multiplex", "master"}}, .nodeHosts = {1, 2, 3}, .nodesParallel = 3};
  std::string deployment = writeDeployment(bed, secrets, fleet);
  // The fresh installation takes the same hosts from an Ansible inventory with group_vars and
  // host_vars; the second run, from the deployment file alone, finds nothing to do.
  std::string fromInventory = writeInventoryDeployment(bed, secrets, fleet);
  const std::vector<std::string> sharedBefore = sharedConnections();

  const std::string events = bed.dir() / "events.jsonl";
  const std::string junit = bed.dir() / "junit.xml";
  for (bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "fresh installation" : "second run");
    // A second run changes nothing but the package metadata: the detailed status stays 0.
    InstallerOutcome run =
        runInstaller(bed, {"-deployment", fresh ? fromInventory : deployment, "-events", events,
                           "-junit", junit, "-detailed-exitcode"});
    record(fresh ? "fleet of three Nodes, fresh" : "fleet of three Nodes, second run", run);
    ASSERT_EQ(run.exitStatus, fresh ? 2 : 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(sharedConnections(), sharedBefore);
    expectFilesTellTheReport(bed, events, junit, run.out, run.exitStatus);

    // The Server's deployment comes first; the Nodes' blocks follow whole, in the order they
    // ended, each exactly what the Node alone reports.
    const std::string report = withoutLoginRetries(run.out);
    std::vector<std::string> blocks = componentBlocks(report);
    ASSERT_EQ(blocks.size(), 4u) << report;
    EXPECT_EQ(blocks[0], serverReport(bed, server, fresh));
    std::vector<std::string> expectedNodes;
    for (const Host& node : nodes) expectedNodes.push_back(nodeReport(bed, server, node, fresh));
    EXPECT_THAT(std::vector<std::string>(blocks.begin() + 1, blocks.end()),
                UnorderedElementsAreArray(expectedNodes));
    EXPECT_THAT(
        run.recap,
        ElementsAre(recapLineFor(report, server.name), recapLineFor(report, nodes[0].name),
                    recapLineFor(report, nodes[1].name), recapLineFor(report, nodes[2].name)));
  }

  std::string registered = serverNodes(bed, server, secrets.adminPass);
  for (const Host& node : nodes) {
    expectNodeInstalled(bed, server, node);
    EXPECT_THAT(registered, HasSubstr('"' + node.name + '"'));
  }

  // A scheduled dry run notices a drift: one Node's service stopped.
  ASSERT_EQ(bed.exec(nodes[1], "systemctl stop mervanth-node").exitCode, 0);
  InstallerOutcome drift =
      runInstaller(bed, {"-deployment", deployment, "-dry-run", "-detailed-exitcode"});
  EXPECT_EQ(drift.exitStatus, 2) << drift.out << drift.err;
  EXPECT_THAT(drift.out, HasSubstr("updated: [" + nodes[1].name + "] Start and enable the Node"));

  expectBudgetKeepsTheFleetGoingAndRetryMendsIt(bed, secrets);
  expectCanaryRolledBack(bed, secrets);
  expectCanaryGateStopsTheRollout(bed, secrets);
}

}  // namespace
}  // namespace qel::e2e
