// A dry run tells what the real run right after it does, on every host family the testbed has: on
// fresh hosts, on installed hosts, and on installed hosts that drifted (services stopped and
// disabled, a firewall rule removed, a property line changed, the Node's copy of the Server
// certificate deleted, a package removed). Each dry run changes nothing on the hosts and leaves no
// process behind. Both runs show their changes (-diff): the dry run's are the real run's, and on
// drifted hosts they are exactly the drift.

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "e2e/host_state.h"
#include "e2e/installation.h"

namespace qel::e2e {
namespace {

// The steps whose dry-run verdict can differ on a fresh host, because they depend on what an
// earlier step would write or install: the module_hotfixes edit needs the MariaDB repository file,
// the first-time configuration and the keystore path edits need the Server package's files, and
// installing firewalld starts it.
const std::vector<std::string> kDependOnEarlierChanges = {
    "Enable MariaDB module_hotfixes", "Configure the Server", "SSL - update keystore path (Payara)",
    "SSL - update keystore path (Quarkus)", "Start and enable firewalld"};

// Steps that a dry run leaves out, saying so: they talk to the Server or run the product's
// programs that do, and the password change follows the login.
const std::vector<std::string> kSkippedInDryRun = {
    "Login to the Server", "Change the default admin password",
    "SSL - import the Server certificate", "Register the Node"};

// The health gates: a dry run shows them left out exactly where it foresees that the real run
// starts or restarts the service, which the real run then watches.
const std::vector<std::string> kHealthGates = {"Check that mervanth-server stays up",
                                               "Check that the Node service stays up"};

bool among(const std::vector<std::string>& steps, const std::string& step) {
  return std::ranges::find(steps, step) != steps.end();
}

// "component on target / step" to the verdict a report gives it.
std::map<std::string, std::string> verdicts(const std::string& report) {
  static const RE2 kComponent(R"(^COMPONENT \[(.+)\]$)");
  static const RE2 kVerdict(
      R"(^(updated|unchanged|failed|skipped): \[[^\]]+\] (.+?)(?: \(dry-run\))?$)");
  std::map<std::string, std::string> found;
  std::string component, line, verdict, step;
  for (std::size_t at = 0; at < report.size();) {
    std::size_t end = report.find('\n', at);
    if (end == std::string::npos) end = report.size();
    line = report.substr(at, end - at);
    at = end + 1;
    if (RE2::FullMatch(line, kComponent, &component)) continue;
    if (RE2::FullMatch(line, kVerdict, &verdict, &step)) found[component + " / " + step] = verdict;
  }
  return found;
}

// The steps whose verdicts differ, as table rows; a step that only one report shows is "absent"
// in the other.
std::vector<std::string> mismatches(const std::string& dryReport, const std::string& realReport,
                                    bool fresh) {
  std::map<std::string, std::string> dry = verdicts(dryReport);
  std::map<std::string, std::string> real = verdicts(realReport);
  std::map<std::string, std::pair<std::string, std::string>> both;
  for (const auto& [key, verdict] : dry) both[key].first = verdict;
  for (const auto& [key, verdict] : real) both[key].second = verdict;
  std::vector<std::string> rows;
  for (const auto& [key, pair] : both) {
    const std::string step = key.substr(key.find(" / ") + 3);
    if (pair.first == pair.second) continue;
    if ((pair.first.empty() || pair.first == "skipped") && among(kSkippedInDryRun, step)) {
      continue;
    }
    if (pair.first == "skipped" && !pair.second.empty() && among(kHealthGates, step)) continue;
    if (fresh && among(kDependOnEarlierChanges, step)) continue;
    rows.push_back(fmt::format("{:<75} dry run: {:<9} real run: {}", key,
                               pair.first.empty() ? "absent" : pair.first,
                               pair.second.empty() ? "absent" : pair.second));
  }
  return rows;
}

// "component on target / step" to the lines the report prints under the step for its change.
std::map<std::string, std::vector<std::string>> diffs(const std::string& report) {
  static const RE2 kComponent(R"(^COMPONENT \[(.+)\]$)");
  static const RE2 kVerdict(R"(^(?:updated|unchanged|failed): \[[^\]]+\] (.+)$)");
  std::map<std::string, std::vector<std::string>> found;
  std::string component, step, line;
  for (std::size_t at = 0; at < report.size();) {
    std::size_t end = report.find('\n', at);
    if (end == std::string::npos) end = report.size();
    line = report.substr(at, end - at);
    at = end + 1;
    if (RE2::FullMatch(line, kComponent, &component) || RE2::FullMatch(line, kVerdict, &step)) {
      continue;
    }
    if (line.starts_with("    ")) found[component + " / " + step].push_back(line.substr(4));
  }
  return found;
}

std::string table(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

// What a host runs in a session after the run has ended, given a moment for sshd to tidy up.
std::string leftOverSessions(const Testbed& bed, const Host& host) {
  std::string left;
  for (int attempt = 0; attempt < 20; ++attempt) {
    left = sessionProcesses(bed, host);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return left;
}

struct Reports {
  std::string dry;
  std::string real;
};

// Runs the dry run and then the real run, both showing their changes, and compares their verdicts
// and changes. The dry run must leave the hosts as they were.
Reports dryRunThenRealRun(const Testbed& bed, const std::string& deployment,
                          const std::string& what, bool fresh) {
  SCOPED_TRACE(what);
  const Host& server = bed.host(0);
  const Host& node = bed.host(1);
  auto serverBefore = changes(bed.upperDir(server));
  auto nodeBefore = changes(bed.upperDir(node));
  InstallerOutcome dry = runInstaller(bed, {"-deployment", deployment, "-dry-run", "-diff"});
  EXPECT_EQ(dry.exitStatus, 0) << dry.out << dry.err;
  EXPECT_EQ(differences(serverBefore, changes(bed.upperDir(server))), std::vector<std::string>{});
  EXPECT_EQ(differences(nodeBefore, changes(bed.upperDir(node))), std::vector<std::string>{});
  EXPECT_EQ(localProcessesOfRun(bed), "");
  for (const Host& host : {server, node}) EXPECT_EQ(leftOverSessions(bed, host), "") << host.name;

  InstallerOutcome real = runInstaller(bed, {"-deployment", deployment, "-diff"});
  EXPECT_EQ(real.exitStatus, 0) << real.out << real.err;
  std::vector<std::string> rows = mismatches(dry.out, real.out, fresh);
  EXPECT_TRUE(rows.empty()) << "steps whose dry-run verdict differs from the real run's:\n"
                            << table(rows) << "dry run:\n"
                            << dry.out << "real run:\n"
                            << real.out;
  return {dry.out, real.out};
}

// On fresh hosts the repository steps show their files whole and new, in the dry run as in the
// real run.
void expectNewRepositoryFiles(const Reports& reports) {
  std::map<std::string, std::vector<std::string>> dry = diffs(reports.dry);
  std::map<std::string, std::vector<std::string>> real = diffs(reports.real);
  int files = 0;
  for (const auto& [step, lines] : real) {
    if (!RE2::PartialMatch(step, R"(/ Add .*repository$)")) continue;
    ++files;
    EXPECT_EQ(dry[step], lines) << step;
    ASSERT_GE(lines.size(), 5u) << step;
    EXPECT_TRUE(lines[0].starts_with("--- /etc/")) << step;
    EXPECT_EQ(lines[2], "(new file)") << step;
    EXPECT_TRUE(lines[3].starts_with("@@ -0,0 +1")) << step;
    for (std::size_t i = 4; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with("+")) << step;
  }
  EXPECT_GE(files, 2) << "both components add the product's repository\n" << reports.real;
}

// On drifted hosts the changes shown are the drift and nothing else, and the real run makes the
// very changes the dry run shows. Versions and the keystore's path differ by family.
void expectOnlyTheDrift(const Reports& reports) {
  const std::map<std::string, std::vector<std::string>> expected = {
      {"server on server1 / Install expect and firewalld", {R"(\+ expect( \S+)?)"}},
      {"server on server1 / SSL - update keystore path (Payara)",
       {R"(--- /opt/mervanth/payara\.properties)", R"(\+\+\+ /opt/mervanth/payara\.properties)",
        R"(@@ -1,6 \+1,6 @@)", R"( # .*)", R"( mervanth\.db\.url=.*)", R"( mervanth\.db\.user=.*)",
        R"(-javax\.net\.ssl\.keyStore=/opt/mervanth/old\.jks)",
        R"(\+javax\.net\.ssl\.keyStore=/\S+)", R"( javax\.net\.ssl\.keyStorePassword=\*\*\*)",
        R"( mervanth\.db\.password=\*\*\*)"}},
      {"server on server1 / Start and enable mervanth-server",
       {R"(mervanth-server: inactive -> active, disabled -> enabled)"}},
      {"server on server1 / Firewall - open port 8181",
       {R"(\+ port 8181/tcp \(runtime, permanent\))"}},
      {"node on node1 / Start and enable the Node service",
       {R"(mervanth-node: inactive -> active, disabled -> enabled)"}},
  };
  std::map<std::string, std::vector<std::string>> dry = diffs(reports.dry);
  EXPECT_EQ(diffs(reports.real), dry);
  std::vector<std::string> unexpected;
  for (const auto& [step, lines] : dry) {
    auto wanted = expected.find(step);
    if (wanted == expected.end()) {
      unexpected.push_back(step);
      continue;
    }
    ASSERT_EQ(lines.size(), wanted->second.size()) << step << "\n" << reports.dry;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(RE2::FullMatch(lines[i], wanted->second[i])) << step << ": " << lines[i];
    }
  }
  EXPECT_EQ(unexpected, std::vector<std::string>{}) << reports.dry;
  for (const auto& [step, lines] : expected) EXPECT_TRUE(dry.contains(step)) << step;
}

// Stops and disables both services, removes the firewall's port rule, changes the Server's
// keystore line, deletes the Server's certificate from the Node's trust store and removes the
// expect package.
void drift(const Testbed& bed) {
  const Host& server = bed.host(0);
  const Host& node = bed.host(1);
  const std::string removeExpect =
      bed.family() == HostFamily::kDebian ? "dpkg -r expect" : "rpm -e expect";
  exec::Result serverDrift = bed.exec(
      server,
      "set -e; systemctl disable --now mervanth-server; "
      "firewall-cmd -q --zone=public --remove-port=8181/tcp; "
      "firewall-cmd -q --permanent --zone=public --remove-port=8181/tcp; "
      "sed -i 's|^javax.net.ssl.keyStore=.*|javax.net.ssl.keyStore=/opt/mervanth/old.jks|' "
      "/opt/mervanth/payara.properties; " +
          removeExpect + " >/dev/null 2>&1");
  ASSERT_EQ(serverDrift.exitCode, 0) << serverDrift.standardOutput << serverDrift.standardError;
  exec::Result nodeDrift = bed.exec(
      node,
      "set -e; systemctl disable --now mervanth-node; "
      "P=$(sed -n 's/^truststore.password=//p' /opt/mervanth/node/node.conf) keytool "
      "-delete -alias " +
          server.hostname + " -keystore /opt/mervanth/node/truststore.p12 -storepass:env P");
  ASSERT_EQ(nodeDrift.exitCode, 0) << nodeDrift.standardOutput << nodeDrift.standardError;
}

class DryRunTruthTest : public ::testing::TestWithParam<HostFamily> {};

TEST_P(DryRunTruthTest, DryRunVerdictsMatchTheRealRunAfterIt) {
  if (std::string reason = cannotBootHosts(); !reason.empty()) GTEST_SKIP() << reason;
  Testbed bed({"server1", "node1"}, GetParam());
  ASSERT_TRUE(bed.ready());
  Secrets secrets;
  std::string deployment = writeDeployment(bed, secrets);

  expectNewRepositoryFiles(dryRunThenRealRun(bed, deployment, "fresh hosts", true));
  Reports installed = dryRunThenRealRun(bed, deployment, "installed hosts", false);
  EXPECT_EQ(diffs(installed.dry), (std::map<std::string, std::vector<std::string>>{}));
  EXPECT_EQ(diffs(installed.real), (std::map<std::string, std::vector<std::string>>{}));
  drift(bed);
  expectOnlyTheDrift(dryRunThenRealRun(bed, deployment, "installed hosts that drifted", false));
}

INSTANTIATE_TEST_SUITE_P(Families, DryRunTruthTest,
                         ::testing::Values(HostFamily::kDebian, HostFamily::kRedHat,
                                           HostFamily::kSuse),
                         [](const auto& info) { return familyName(info.param); });

}  // namespace
}  // namespace qel::e2e
