// A Server and a Node installed on two booted Debian hosts by the built program, as an operator
// would run it: the fresh installation, the same deployment again, and a run during which the
// Node's host loses its SSH server.

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "e2e/deployment.h"

namespace qel::e2e {
namespace {

std::string freshReport(const Host& server, const Host& node) {
  return component("server", server, fmt::format("Server FQDN: {}\n", server.hostname),
                   {
                       {"Add package repository", true},
                       {"Refresh package metadata", true},
                       {"Install expect and firewalld", true},
                       {"Install the Server", true},
                       {"Configure the Server", true},
                       {"SSL - generate key and certificate", true},
                       {"SSL - create PKCS12 bundle", true},
                       {"SSL - create keystore", true},
                       {"SSL - update keystore path (Payara)", true},
                       {"SSL - update keystore path (Quarkus)", true},
                       {"Changing ownership of the files", true},
                       {"Start and enable mervanth-server", true},
                       // The firewalld package starts and enables its service when it is installed.
                       {"Start and enable firewalld", false},
                       {"Wait for firewalld", false},
                       {"Check if port 8181 is already open", false},
                       {"Firewall - open port 8181", true},
                       {"Check if port forwarding from 443 to 8181 is already set", false},
                       {"Firewall - redirect port 443 to 8181", true},
                       {"Reload firewalld", true},
                       {"Login to the Server", false},
                       {"Change the default admin password", true},
                   }) +
         component("node", node,
                   fmt::format("Server FQDN: {}, Node name: {}\n", server.hostname, node.name),
                   {
                       {"Add package repository", true},
                       {"Refresh package metadata", true},
                       {"Install the Node", true},
                       {"Create staging space directory", true},
                       {"Configure the Node", true},
                       {"SSL - import the Server certificate", true},
                       {"Register the Node", true},
                       {"Start and enable the Node service", true},
                   });
}

// On an installed pair only the package metadata refresh acts; the one-time steps do not show.
std::string repeatedReport(const Host& server, const Host& node) {
  return component("server", server, fmt::format("Server FQDN: {}\n", server.hostname),
                   {
                       {"Add package repository", false},
                       {"Refresh package metadata", true},
                       {"Install expect and firewalld", false},
                       {"Install the Server", false},
                       {"SSL - generate key and certificate", false},
                       {"SSL - create PKCS12 bundle", false},
                       {"SSL - create keystore", false},
                       {"SSL - update keystore path (Payara)", false},
                       {"SSL - update keystore path (Quarkus)", false},
                       {"Changing ownership of the files", false},
                       {"Start and enable mervanth-server", false},
                       {"Start and enable firewalld", false},
                       {"Wait for firewalld", false},
                       {"Check if port 8181 is already open", false},
                       {"Check if port forwarding from 443 to 8181 is already set", false},
                       {"Login to the Server", false},
                   }) +
         component("node", node,
                   fmt::format("Server FQDN: {}, Node name: {}\n", server.hostname, node.name),
                   {
                       {"Add package repository", false},
                       {"Refresh package metadata", true},
                       {"Install the Node", false},
                       {"Create staging space directory", false},
                       {"SSL - import the Server certificate", false},
                       {"Register the Node", false},
                       {"Start and enable the Node service", false},
                   });
}

void expectServerInstalled(const Testbed& bed, const Host& server, const Host& node,
                           const Secrets& secrets) {
  EXPECT_EQ(hostFile(bed, server, kRepositoryFile), kRepositoryLine + "\n");
  EXPECT_EQ(bed.exec(server, "P=" + kStorePassword +
                                 " keytool -list -keystore /opt/mervanth/mervanth.jks "
                                 "-storepass:env P -alias mervanth")
                .exitCode,
            0)
      << "the keystore has no key under the alias mervanth";
  EXPECT_EQ(
      bed.exec(
             server,
             "grep -x 'javax.net.ssl.keyStore=/opt/mervanth/mervanth.jks' "
             "/opt/mervanth/payara.properties"
             " && grep -x 'quarkus.http.ssl.certificate.key-store-file=/opt/mervanth/mervanth.jks'"
             " /opt/mervanth/server/quarkus.properties")
          .exitCode,
      0)
      << hostFile(bed, server, "/opt/mervanth/payara.properties")
      << hostFile(bed, server, "/opt/mervanth/server/quarkus.properties");
  EXPECT_EQ(bed.exec(server, "grep -qxFf - /opt/mervanth/payara.properties",
                     "mervanth.db.password=" + secrets.dbPass + "\n")
                .exitCode,
            0)
      << "the configuration program did not receive the database password unchanged";
  EXPECT_EQ(
      bed.exec(server, "find /opt/mervanth ! -user mervanth -o ! -group mervanth").standardOutput,
      "");
  EXPECT_EQ(bed.exec(server,
                     "systemctl is-enabled mervanth-server firewalld; systemctl is-active "
                     "mervanth-server firewalld")
                .standardOutput,
            "enabled\nenabled\nactive\nactive\n");
  EXPECT_EQ(
      bed.exec(
             server,
             "firewall-cmd --zone=public --query-port=8181/tcp && firewall-cmd --zone=public "
             "--query-rich-rule='rule family=ipv4 forward-port port=443 protocol=tcp to-port=8181'")
          .exitCode,
      0)
      << "port 8181 or the forward of 443 is missing from the running firewall";
  // The forward applies to traffic from outside: the Node's host asks on port 443 and the API,
  // listening on 8181 only, answers the empty login with 401.
  EXPECT_EQ(
      bed.exec(
             node,
             "curl -sk -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' -d '{}' "
             "https://" +
                 server.hostname + ":443/api/session/login")
          .standardOutput,
      "401");
  EXPECT_EQ(serverNodes(bed, server, bed.initialAdminPassword()), "refused\n");
  EXPECT_EQ(serverNodes(bed, server, secrets.adminPass), R"({"nodes": [")" + node.name + R"("]})");
}

void expectNodeInstalled(const Testbed& bed, const Host& server, const Host& node) {
  EXPECT_EQ(hostFile(bed, node, kRepositoryFile), kRepositoryLine + "\n");
  EXPECT_EQ(bed.exec(node, "systemctl is-enabled mervanth-node; systemctl is-active mervanth-node")
                .standardOutput,
            "enabled\nactive\n");
  EXPECT_EQ(bed.exec(node, "stat -c %U:%G /mervanth_data").standardOutput, "mervanth:mervanth\n");
  EXPECT_EQ(
      bed.exec(
             node,
             "P=$(sed -n 's/^truststore.password=//p' /opt/mervanth/node/node.conf) keytool -list "
             "-keystore /opt/mervanth/node/truststore.p12 -storepass:env P -alias " +
                 server.hostname)
          .exitCode,
      0)
      << "the Server's certificate is not in the Node's trust store";
}

void record(const std::string& what, const InstallerOutcome& run) {
  std::cout << fmt::format("{}: {:.1f} s, {} ssh invocations\n", what, run.seconds,
                           run.sshInvocations);
  ::testing::Test::RecordProperty(what + " seconds", fmt::format("{:.1f}", run.seconds));
  ::testing::Test::RecordProperty(what + " ssh invocations", static_cast<int>(run.sshInvocations));
}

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
  EXPECT_EQ(withoutLoginRetries(fresh.out, &retries), freshReport(server, node));
  std::cout << "login attempts that met the starting Server: " << retries << "\n";
  expectServerInstalled(bed, server, node, secrets);
  expectNodeInstalled(bed, server, node);

  InstallerOutcome again = runInstaller(bed, {"-deployment", deployment});
  record("second run", again);
  ASSERT_EQ(again.exitStatus, 0) << again.out << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, repeatedReport(server, node));

  // The Node's host loses its SSH server once the run has started working on it (its facts take
  // the first three connections).
  std::string serverBefore = serverFiles(bed, server);
  InstallerProcess lost(bed, {"-deployment", deployment});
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
