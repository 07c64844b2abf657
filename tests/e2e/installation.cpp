/*
 * Builds the report text that a run of the installer is expected to print, and checks the state of
 * the hosts after it. A report starts from the shared step table for a component, an OS family and
 * a column, is adjusted where a real host differs, and gets an intro naming the hosts; the
 * Server's part comes before the Node's. The checks run commands on the hosts and compare exit
 * codes or exact output with EXPECT macros, so a mismatch does not stop the ones after it. They
 * presuppose a finished installation of both hosts.
 */
#include "e2e/installation.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/expected_reports.h"

namespace qel::e2e {
namespace {

using qel::testing::Column;
using qel::testing::ReportedStep;
using qel::testing::Setting;

// The OS family of the testbed's hosts of family.
platform::OSFamily osFamilyOf(HostFamily family) {
  switch (family) {
    case HostFamily::kDebian:
      return platform::OSFamily::kDebian;
    case HostFamily::kRedHat:
      return platform::OSFamily::kRedHat;
    case HostFamily::kSuse:
      return platform::OSFamily::kSuse;
  }
  // The switch has no default label, so a compiler that warns about unhandled enumerators points
  // here when HostFamily grows; such a value would get kUnknown.
  return platform::OSFamily::kUnknown;
}

// The testbed's repository variables give the RPM families the product's signing key, and the
// RedHat family the MariaDB repository too.
std::vector<Setting> repositorySettings(HostFamily family) {
  switch (family) {
    case HostFamily::kDebian:
      return {};
    case HostFamily::kRedHat:
      return {Setting::kProductSigningKey, Setting::kMariaDBRepository};
    case HostFamily::kSuse:
      return {Setting::kProductSigningKey};
  }
  return {};
}

std::string serverIntro(const Testbed& bed, const Host& server) {
  std::string intro = fmt::format("Server FQDN: {}\n", server.hostname);
  // The MariaDB lines belong to the RedHat family only, the same family that repositorySettings
  // gives kMariaDBRepository. The two must change together, or the intro and the steps disagree.
  if (bed.family() != HostFamily::kRedHat) return intro;
  return intro + fmt::format(
                     "MariaDB repo URL: {}/mariadb\nMariaDB repo validate certs: true\n"
                     "MariaDB repo GPG key validate certs: true\n",
                     bed.repositoryURL());
}

std::string nodeIntro(const Host& server, const Host& node) {
  return fmt::format("Server FQDN: {}, Node name: {}\n", server.hostname, node.name);
}

Column freshOrRepeated(bool fresh) { return fresh ? Column::kFreshHost : Column::kSecondRun; }

}  // namespace

std::vector<ReportedStep> expectedSteps(const Testbed& bed, config::ComponentName component,
                                        Column column) {
  // Both the OS family and the repository settings derive from bed.family(), so the table cannot
  // be asked for one family's steps with another's repositories.
  return qel::testing::expectedSteps(component, osFamilyOf(bed.family()), column,
                                     repositorySettings(bed.family()));
}

std::string serverReport(const Testbed& bed, const Host& server, bool fresh) {
  std::vector<ReportedStep> steps =
      expectedSteps(bed, config::ComponentName::kServer, freshOrRepeated(fresh));
  // The firewalld package starts and enables its service when it is installed.
  if (fresh) {
    // Only the fresh column is corrected; a repeated run takes the table's verdict as it is. The
    // shared table must hold a step of exactly this name, so a rename there has to be made here
    // too.
    std::ranges::find(steps, "Start and enable firewalld", &ReportedStep::name)->verdict =
        "unchanged";
  }
  return component("server", server, serverIntro(bed, server), steps);
}

std::string nodeReport(const Testbed& bed, const Host& server, const Host& node, bool fresh) {
  return component("node", node, nodeIntro(server, node),
                   expectedSteps(bed, config::ComponentName::kNode, freshOrRepeated(fresh)));
}

std::string freshReport(const Testbed& bed, const Host& server, const Host& node) {
  return serverReport(bed, server, true) + nodeReport(bed, server, node, true);
}

std::string repeatedReport(const Testbed& bed, const Host& server, const Host& node) {
  return serverReport(bed, server, false) + nodeReport(bed, server, node, false);
}

void expectServerInstalled(const Testbed& bed, const Host& server, const Host& node,
                           const Secrets& secrets) {
  // The store password reaches keytool through the variable P, not as an argument. The exit code
  // is 0 only if the password opens the store and the alias exists, so this checks both at once.
  EXPECT_EQ(bed.exec(server, "P=" + kStorePassword +
                                 " keytool -list -keystore /opt/mervanth/mervanth.jks "
                                 "-storepass:env P -alias mervanth")
                .exitCode,
            0)
      << "the keystore has no key under the alias mervanth";
  // With -x the whole line has to match, so a commented-out setting or a longer path does not
  // count, and && requires the line in both files.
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
  // The expected line goes in on standard input as grep's pattern, which keeps the password off
  // the command line. -F takes it literally and -x as a whole line, so a password with characters
  // such as * or $ matches only if it arrived unescaped and complete.
  EXPECT_EQ(bed.exec(server, "grep -qxFf - /opt/mervanth/payara.properties",
                     "mervanth.db.password=" + secrets.dbPass + "\n")
                .exitCode,
            0)
      << "the configuration program did not receive the database password unchanged";
  // Lists whatever has the wrong user or the wrong group, so one stray file makes the output
  // non-empty and names itself in the failure.
  EXPECT_EQ(
      bed.exec(server, "find /opt/mervanth ! -user mervanth -o ! -group mervanth").standardOutput,
      "");
  // systemctl prints one line per unit in argument order: two for is-enabled, then two for
  // is-active. The semicolon runs the second query even if the first fails, so a failure shows the
  // state of both.
  EXPECT_EQ(bed.exec(server,
                     "systemctl is-enabled mervanth-server firewalld; systemctl is-active "
                     "mervanth-server firewalld")
                .standardOutput,
            "enabled\nenabled\nactive\nactive\n");
  // Without --permanent, firewall-cmd answers from the running configuration, not from the one
  // stored for the next reload.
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
  // The two logins belong together: the initial password must be refused and the deployment's
  // accepted, which shows that the password was replaced. The exact list, {"nodes": ["node1"]} for
  // a Node named node1, also rules out a second registration.
  EXPECT_EQ(serverNodes(bed, server, bed.initialAdminPassword()), "refused\n");
  EXPECT_EQ(serverNodes(bed, server, secrets.adminPass), R"({"nodes": [")" + node.name + R"("]})");
}

void expectNodeInstalled(const Testbed& bed, const Host& server, const Host& node) {
  EXPECT_EQ(bed.exec(node, "systemctl is-enabled mervanth-node; systemctl is-active mervanth-node")
                .standardOutput,
            "enabled\nactive\n");
  EXPECT_EQ(bed.exec(node, "stat -c %U:%G /mervanth_data").standardOutput, "mervanth:mervanth\n");
  // The trust store's password is read from the Node's own configuration, so this fails as well
  // when node.conf and the store do not match. The certificate's alias is the Server's hostname.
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

// The property names are built from what, and googletest keeps the last value recorded under a
// name, so runs within one test need different texts: "fresh install" gives "fresh install
// seconds".
void record(const std::string& what, const InstallerOutcome& run) {
  std::cout << fmt::format("{}: {:.1f} s, {} ssh invocations\n", what, run.seconds,
                           run.sshInvocations);
  ::testing::Test::RecordProperty(what + " seconds", fmt::format("{:.1f}", run.seconds));
  ::testing::Test::RecordProperty(what + " ssh invocations", static_cast<int>(run.sshInvocations));
}

}  // namespace qel::e2e
