#include "e2e/installation.h"

#include <iostream>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qel::e2e {
namespace {

// The repository steps of a component before its package steps: on the RedHat and SUSE families
// the product's signing key is imported after its repository is added.
std::vector<ExpectedStep> withProductRepositorySteps(const Testbed& bed, bool fresh,
                                                     std::vector<ExpectedStep> steps) {
  std::vector<ExpectedStep> repository{{"Add package repository", fresh}};
  if (bed.family() != HostFamily::kDebian) {
    repository.push_back({"Import package repository key", fresh});
  }
  steps.insert(steps.begin(), repository.begin(), repository.end());
  return steps;
}

// The Server's steps also add the MariaDB repository on the RedHat family, in the form that the
// module_hotfixes step then finds in place.
std::vector<ExpectedStep> withRepositorySteps(const Testbed& bed, bool fresh,
                                              std::vector<ExpectedStep> steps) {
  steps = withProductRepositorySteps(bed, fresh, std::move(steps));
  if (bed.family() != HostFamily::kRedHat) return steps;
  const std::vector<ExpectedStep> mariaDB{{"Add MariaDB repository", fresh},
                                          {"Import MariaDB repository key", fresh},
                                          {"Enable MariaDB module_hotfixes", false}};
  steps.insert(steps.begin(), mariaDB.begin(), mariaDB.end());
  return steps;
}

std::string serverIntro(const Testbed& bed, const Host& server) {
  std::string intro = fmt::format("Server FQDN: {}\n", server.hostname);
  if (bed.family() != HostFamily::kRedHat) return intro;
  return intro + fmt::format(
                     "MariaDB repo URL: {}/mariadb\nMariaDB repo validate certs: true\n"
                     "MariaDB repo GPG key validate certs: true\n",
                     bed.repositoryURL());
}

std::string nodeIntro(const Host& server, const Host& node) {
  return fmt::format("Server FQDN: {}, Node name: {}\n", server.hostname, node.name);
}

}  // namespace

std::string serverReport(const Testbed& bed, const Host& server, bool fresh) {
  if (fresh) {
    return component(
        "server", server, serverIntro(bed, server),
        withRepositorySteps(
            bed, true,
            {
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
            }));
  }
  return component(
      "server", server, serverIntro(bed, server),
      withRepositorySteps(bed, false,
                          {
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
                          }));
}

std::string nodeReport(const Testbed& bed, const Host& server, const Host& node, bool fresh) {
  std::vector<ExpectedStep> steps = {
      {"Refresh package metadata", true},
      {"Install the Node", fresh},
      {"Create staging space directory", fresh},
      {"Configure the Node", true},
      {"SSL - import the Server certificate", fresh},
      {"Register the Node", fresh},
      {"Start and enable the Node service", fresh},
  };
  // Once it has run, the configuration does not show again.
  if (!fresh) steps.erase(steps.begin() + 3);
  return component("node", node, nodeIntro(server, node),
                   withProductRepositorySteps(bed, fresh, std::move(steps)));
}

std::string freshReport(const Testbed& bed, const Host& server, const Host& node) {
  return serverReport(bed, server, true) + nodeReport(bed, server, node, true);
}

std::string repeatedReport(const Testbed& bed, const Host& server, const Host& node) {
  return serverReport(bed, server, false) + nodeReport(bed, server, node, false);
}

void expectServerInstalled(const Testbed& bed, const Host& server, const Host& node,
                           const Secrets& secrets) {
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

}  // namespace qel::e2e
