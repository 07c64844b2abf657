// The Server and the Node installed by the real package managers of the RedHat family (dnf) and
// of the SUSE family (zypper), from signed RPM repositories served over HTTPS: a host with the
// wrong signing key refuses the packages, an unreachable repository stops the run at the package
// manager, and on a fresh pair the fresh installation, the same deployment again and a dry run
// with the debug trace behave as on Debian, and so do a rolled Node version and, on the RedHat
// family, a restart of the Server for a drifted keystore line. Each family is a test of its own, so
// that the two can boot their hosts side by side.

#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/host_state.h"
#include "e2e/installation.h"
#include "e2e/restart_on_change.h"
#include "e2e/version_pinning.h"

namespace qel::e2e {
namespace {

struct Family {
  HostFamily family;
  std::string reposDir;
  // The package manager's words when a package or the repository's metadata is signed with a key
  // the host does not trust, and the step that meets it.
  std::string signatureError;
  std::string signatureStep;

  friend void PrintTo(const Family& family, std::ostream* os) { *os << familyName(family.family); }
};

std::string productRepository(const std::string& baseURL, const std::string& key) {
  return fmt::format("[merVanth]\nname=merVanth repo\nbaseurl={}\ngpgcheck=1\ngpgkey={}\n", baseURL,
                     key);
}

class RPMFamilyTest : public ::testing::TestWithParam<Family> {};

TEST_P(RPMFamilyTest, SignedRepositoriesFreshInstallSecondRunAndDryRun) {
  if (std::string reason = cannotBootHosts(); !reason.empty()) GTEST_SKIP() << reason;
  const Family& family = GetParam();
  Testbed bed({"server1", "node1", "spare1", "spare2"}, family.family);
  ASSERT_TRUE(bed.ready());
  const Host& server = bed.host(0);
  const Host& node = bed.host(1);
  // Each failure gets a fresh host: after a rejected key, Debian's build of zypper fails its next
  // refresh once while reading the RPM database ("Failed to cache rpm database").
  const Host& wrongKeyHost = bed.host(2);
  const Host& unreachableHost = bed.host(3);
  const std::string url = bed.repositoryURL();
  const std::string productKey = url + "/product.key";
  Secrets secrets;

  // The product's packages and metadata are signed with another key than the one the deployment
  // names: the package manager refuses them and nothing of the product is installed.
  std::string wrongKey = writeDeployment(
      bed, secrets,
      {.moreVars = {{"mervanth_repo_gpg_key", url + "/mariadb.key"}}, .serverHost = 2});
  InstallerOutcome refused = runInstaller(bed, {"-deployment", wrongKey});
  std::cout << "wrong key: " << refused.err;
  EXPECT_EQ(refused.exitStatus, 1) << refused.out << refused.err;
  EXPECT_TRUE(refused.err.starts_with("qel-installer: " + family.signatureStep + ": "))
      << refused.err;
  EXPECT_NE(refused.err.find(family.signatureError), std::string::npos) << refused.err;
  EXPECT_TRUE(refused.out.ends_with("\nfailed: [spare1] " + family.signatureStep + "\n"))
      << refused.out;
  EXPECT_NE(bed.exec(wrongKeyHost, "rpm -q expect firewalld mervanth-server").exitCode, 0);

  // The repository cannot be reached: the package manager's message ends the run, and the
  // repository definitions are whole.
  const std::string unreachable = url.substr(0, url.rfind(':')) + ":9/product";
  std::string noRepository = writeDeployment(
      bed, secrets, {.moreVars = {{"mervanth_repo", unreachable}}, .serverHost = 3});
  InstallerOutcome cut = runInstaller(bed, {"-deployment", noRepository});
  std::cout << "unreachable repository: " << cut.err;
  EXPECT_EQ(cut.exitStatus, 1) << cut.out << cut.err;
  EXPECT_TRUE(cut.err.starts_with("qel-installer: Refresh package metadata: ")) << cut.err;
  EXPECT_NE(cut.err.find(unreachable.substr(0, unreachable.rfind('/'))), std::string::npos)
      << cut.err;
  EXPECT_TRUE(cut.out.ends_with("\nfailed: [spare2] Refresh package metadata\n")) << cut.out;
  EXPECT_EQ(hostFile(bed, unreachableHost, family.reposDir + "/merVanth.repo"),
            productRepository(unreachable, productKey));
  EXPECT_EQ(
      bed.exec(unreachableHost, "ls -A " + family.reposDir).standardOutput,
      family.family == HostFamily::kRedHat ? "MariaDB.repo\nmerVanth.repo\n" : "merVanth.repo\n");
  EXPECT_NE(bed.exec(unreachableHost, "test -e /opt/mervanth").exitCode, 0);

  std::string deployment = writeDeployment(bed, secrets);
  InstallerOutcome fresh = runInstaller(bed, {"-deployment", deployment});
  record(familyName(family.family) + " fresh install", fresh);
  ASSERT_EQ(fresh.exitStatus, 0) << fresh.out << fresh.err;
  EXPECT_EQ(fresh.err, "");
  EXPECT_EQ(withoutLoginRetries(fresh.out), freshReport(bed, server, node));
  expectServerInstalled(bed, server, node, secrets);
  expectNodeInstalled(bed, server, node);
  for (const Host& host : {server, node}) {
    EXPECT_EQ(hostFile(bed, host, family.reposDir + "/merVanth.repo"),
              productRepository(url + "/product", productKey));
  }
  const std::string mariaDBRepository = fmt::format(
      "[MariaDB]\nname=MariaDB repository\nbaseurl={0}/mariadb\ngpgcheck=1\n"
      "gpgkey={0}/mariadb.key\nmodule_hotfixes=1\n",
      url);
  if (family.family == HostFamily::kRedHat) {
    EXPECT_EQ(hostFile(bed, server, family.reposDir + "/MariaDB.repo"), mariaDBRepository);
  }

  InstallerOutcome again = runInstaller(bed, {"-deployment", deployment});
  record(familyName(family.family) + " second run", again);
  ASSERT_EQ(again.exitStatus, 0) << again.out << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, repeatedReport(bed, server, node));
  if (family.family == HostFamily::kRedHat) {
    EXPECT_EQ(hostFile(bed, server, family.reposDir + "/MariaDB.repo"), mariaDBRepository);
  }

  // Every run is audited for the deployment's secrets; this one also prints the trace.
  auto serverBefore = changes(bed.upperDir(server));
  auto nodeBefore = changes(bed.upperDir(node));
  InstallerOutcome dryRun = runInstaller(bed, {"-deployment", deployment, "-dry-run", "-debug"});
  ASSERT_EQ(dryRun.exitStatus, 0) << dryRun.out << dryRun.err;
  EXPECT_NE(dryRun.out.find("DEBUG module=rpm-key-import"), std::string::npos);
  EXPECT_EQ(differences(serverBefore, changes(bed.upperDir(server))), std::vector<std::string>{});
  EXPECT_EQ(differences(nodeBefore, changes(bed.upperDir(node))), std::vector<std::string>{});

  // Restarting the Server asks nothing of the package manager: one RPM family is enough.
  if (family.family == HostFamily::kRedHat) expectKeystoreDriftRestartsTheServerOnce(bed, secrets);
  expectNodeVersionPinning(bed, secrets);
  expectFailedUpgradeRolledBack(bed, secrets);
}

INSTANTIATE_TEST_SUITE_P(
    Families, RPMFamilyTest,
    ::testing::Values(Family{HostFamily::kRedHat, "/etc/yum.repos.d", "GPG check FAILED",
                             "Install expect and firewalld"},
                      Family{HostFamily::kSuse, "/etc/zypp/repos.d",
                             "Signature verification failed", "Refresh package metadata"}),
    [](const auto& info) { return familyName(info.param.family); });

}  // namespace
}  // namespace qel::e2e
