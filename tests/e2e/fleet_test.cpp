// A Server and three Nodes on booted Debian hosts, the Nodes installed side by side over shared SSH
// connections with a client per command (qeli_ssh_multiplex: master): the fresh installation, then
// the same deployment again. Then six Nodes with a failure budget, two of them broken, and a retry
// of those two once they are mended.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/installation.h"
#include "support/program_run.h"
#include "support/report_lines.h"
#include "support/run_files.h"

namespace qel::e2e {
namespace {

using qel::testing::componentBlocks;
using qel::testing::recapLineFor;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

// The shared connections' socket directories under /tmp, and the processes that name one.
std::vector<std::string> sharedConnectionsLeft() {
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
  std::vector<std::string> states;
  for (const nlohmann::json& target : lines.back()["targets"]) {
    states.push_back(target["target"].get<std::string>() + " " +
                     target["state"].get<std::string>());
  }
  EXPECT_THAT(states, ElementsAre("server1 ok", "node1 ok", "node2 ok", "node3 ok", "node4 ok",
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

TEST(FleetTest, NodesSideBySideFreshThenAgain) {
  if (std::string reason = cannotBootHosts(); !reason.empty()) GTEST_SKIP() << reason;
  Testbed bed({"server1", "node1", "node2", "node3", "node4", "node5", "node6"});
  ASSERT_TRUE(bed.ready());
  const Host& server = bed.host(0);
  const std::vector<Host> nodes = {bed.host(1), bed.host(2), bed.host(3)};
  Secrets secrets;
  std::string deployment = writeDeployment(
      bed, secrets,
      {.moreVars = {{"qeli_ssh_multiplex", "master"}}, .nodeHosts = {1, 2, 3}, .nodesParallel = 3});
  ASSERT_THAT(sharedConnectionsLeft(), IsEmpty());

  const std::string events = bed.dir() / "events.jsonl";
  const std::string junit = bed.dir() / "junit.xml";
  for (bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "fresh installation" : "second run");
    // A second run changes nothing but the package metadata: the detailed status stays 0.
    InstallerOutcome run = runInstaller(
        bed, {"-deployment", deployment, "-events", events, "-junit", junit, "-detailed-exitcode"});
    record(fresh ? "fleet of three Nodes, fresh" : "fleet of three Nodes, second run", run);
    ASSERT_EQ(run.exitStatus, fresh ? 2 : 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(sharedConnectionsLeft(), IsEmpty());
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
}

}  // namespace
}  // namespace qel::e2e
