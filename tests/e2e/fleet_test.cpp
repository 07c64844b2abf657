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

  for (bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "fresh installation" : "second run");
    InstallerOutcome run = runInstaller(bed, {"-deployment", deployment});
    record(fresh ? "fleet of three Nodes, fresh" : "fleet of three Nodes, second run", run);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(sharedConnectionsLeft(), IsEmpty());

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
}

}  // namespace
}  // namespace qel::e2e
