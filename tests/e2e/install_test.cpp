// A Server and a Node installed on two booted Debian hosts by the built program, as an operator
// would run it: the fresh installation, the same deployment again, and a run during which the
// Node's host loses its SSH server. In between, on the same hosts, the running Server is restarted
// for a keystore line that drifted, the Node's version is rolled and the Server's firewalld is
// asked both ways the firewall steps can ask it.

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "e2e/firewall_clients.h"
#include "e2e/installation.h"
#include "e2e/restart_on_change.h"
#include "e2e/version_pinning.h"

namespace qel::e2e {
namespace {

TEST(InstallTest, FreshInstallThenSameDeploymentAgainThenLostHost) {
  if (std::string reason = cannotBootHosts(); !reason.empty()) GTEST_SKIP() << reason;
  Testbed bed({"server1", "node1"});
  ASSERT_TRUE(bed.ready());
  const Host& server = bed.host(0);
  const Host& node = bed.host(1);
  Secrets secrets;
  std::string deployment = writeDeployment(bed, secrets);

  InstallerOutcome fresh = runInstaller(bed, {"-deployment", deployment});
  record("fresh install", fresh);
  ASSERT_EQ(fresh.exitStatus, 0) << fresh.out << fresh.err;
  EXPECT_EQ(fresh.err, "");
  int retries = 0;
  EXPECT_EQ(withoutLoginRetries(fresh.out, &retries), freshReport(bed, server, node));
  std::cout << "login attempts that met the starting Server: " << retries << "\n";
  expectServerInstalled(bed, server, node, secrets);
  expectNodeInstalled(bed, server, node);
  for (const Host& host : {server, node}) {
    EXPECT_EQ(hostFile(bed, host, kRepositoryFile), kRepositoryLine + "\n");
  }

  InstallerOutcome again = runInstaller(bed, {"-deployment", deployment});
  record("second run", again);
  ASSERT_EQ(again.exitStatus, 0) << again.out << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, repeatedReport(bed, server, node));

  expectKeystoreDriftRestartsTheServerOnce(bed, secrets);
  expectNodeVersionPinning(bed, secrets);
  expectFailedUpgradeRolledBack(bed, secrets);
  expectFirewallClientsAgree(bed, server);

  // The Node's host loses its SSH server once the run has started working on it (its facts take
  // the first three connections). A session keeps its connection when the server stops, so this
  // run connects for every command, and the next command meets the stopped server.
  std::string serverBefore = serverFiles(bed, server);
  std::string perCommand =
      writeDeployment(bed, secrets, {.moreVars = {{"qeli_ssh_multiplex", "no"}}});
  InstallerProcess lost(bed, {"-deployment", perCommand});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  auto connectionsToNode = [&] { return std::ranges::count(lost.sshDestinations(), node.address); };
  while (connectionsToNode() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(connectionsToNode(), 4) << lost.output();
  ASSERT_EQ(bed.exec(node, "systemctl stop ssh.service").exitCode, 0);
  InstallerOutcome failed = lost.wait();
  std::cout << "lost host: " << failed.err;
  EXPECT_EQ(failed.exitStatus, 1) << failed.out << failed.err;
  EXPECT_TRUE(failed.err.starts_with("qel-installer: ")) << failed.err;
  EXPECT_NE(
      failed.err.find("ssh: connect to host " + node.address + " port 22: Connection refused"),
      std::string::npos)
      << failed.err;
  EXPECT_TRUE(RE2::PartialMatch(failed.out, R"(\nfailed: \[node1\] [^\n]+\n$)")) << failed.out;
  EXPECT_EQ(serverFiles(bed, server), serverBefore);
  EXPECT_EQ(serverNodes(bed, server, secrets.adminPass), R"({"nodes": [")" + node.name + R"("]})");
}

}  // namespace
}  // namespace qel::e2e
