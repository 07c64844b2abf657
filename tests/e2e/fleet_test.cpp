// A Server and three Nodes on four booted Debian hosts, the Nodes installed side by side over
// shared SSH connections with a client per command (qeli_ssh_multiplex: master): the fresh
// installation, then the same deployment again.

#include <algorithm>
#include <filesystem>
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

TEST(FleetTest, NodesSideBySideFreshThenAgain) {
  if (std::string reason = cannotBootHosts(); !reason.empty()) GTEST_SKIP() << reason;
  Testbed bed({"server1", "node1", "node2", "node3"});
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
}

}  // namespace
}  // namespace qel::e2e
