#include "install/node_installer.h"

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modules/repository_module.h"
#include "support/error_matchers.h"
#include "support/expected_reports.h"
#include "support/fake_target.h"
#include "support/install_context.h"
#include "support/report_lines.h"
#include "trace/text_trace.h"

namespace qel::install {
namespace {

using config::ComponentName;
using qel::testing::Column;
using qel::testing::expectedSteps;
using qel::testing::FakeTarget;
using qel::testing::stepLines;
using qel::testing::Succeeded;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kServer = "server1.example.test";
constexpr const char* kAdminPass = "N3w-admin!";

// Extra values are set after the defaults and so replace them, which lets a test give another
// admin_pass. The map is taken by value, so moving out of it leaves the caller's copy alone.
config::Vars nodeVars(ValueMap extra = {}) {
  config::Vars vars({{"server_fqdn", kServer}, {"admin_pass", kAdminPass}});
  for (auto& [key, value] : extra) vars.set(key, std::move(value));
  return vars;
}

struct InstallRun {
  std::string report;
  Error error;
  std::shared_ptr<Results> results;
};

InstallRun install(FakeTarget& target, const config::Vars& vars, bool dryRun = false,
                   std::shared_ptr<Results> results = nullptr,
                   std::shared_ptr<exec::TraceSink> debug = nullptr) {
  std::ostringstream out;
  Context ctx = qel::testing::fakeContext(target, ComponentName::kNode, vars, out, dryRun, debug);
  if (results) ctx.results = results;
  Error error = NodeInstaller().run(ctx);
  return {out.str(), error, ctx.results};
}

// The node name is backup1 here because these runs give no node_name.
const std::string kAddress = "Server FQDN: server1.example.test, Node name: backup1\n";

// The report of a run of the Node with the shipped defaults on a host of family.
std::string nodeReport(platform::OSFamily family, Column column) {
  return kAddress + stepLines("backup1", expectedSteps(ComponentName::kNode, family, column));
}

// One row for each OS family, with the repository file expected there and its exact content.
struct Family {
  std::string name;
  platform::PlatformInfo platform;
  std::string repoFile;
  std::string repoContent;

  // GoogleTest finds this function by argument lookup and prints the family's name for a failing
  // parameter instead of its raw bytes.
  friend void PrintTo(const Family& family, std::ostream* os) { *os << family.name; }
};

class NodeInstallerFamilyTest : public ::testing::TestWithParam<Family> {};

// The order of the runs matters: the second run and the dry run after it need the host that the
// first run installed. The dry run for a fresh host gets a target of its own, since the first one
// already has everything in place.
TEST_P(NodeInstallerFamilyTest, InstallsThenFindsEverythingInPlaceAndADryRunChangesNothing) {
  const Family& family = GetParam();
  FakeTarget target(family.platform);

  InstallRun fresh = install(target, nodeVars());
  ASSERT_THAT(fresh.error, Succeeded());
  EXPECT_EQ(fresh.report, nodeReport(family.platform.osFamily, Column::kFreshHost));
  // The content is compared whole, so a changed option or a missing final newline fails the test.
  EXPECT_EQ(target.read(family.repoFile), family.repoContent);
  EXPECT_THAT(target.lines(),
              Contains("mervanth node -r backup1 admin https://server1.example.test:8181/api "
                       "N3w-admin!"));
  EXPECT_THAT(
      target.lines(),
      Contains("/opt/mervanth/node/scripts/node_add_ssl_cert.sh server1.example.test 8181"));
  EXPECT_EQ(target.owner("/mervanth_data"), "mervanth:mervanth");
  EXPECT_TRUE(target.activeUnits.contains("mervanth-node"));

  InstallRun second = install(target, nodeVars());
  ASSERT_THAT(second.error, Succeeded());
  EXPECT_EQ(second.report, nodeReport(family.platform.osFamily, Column::kSecondRun));

  InstallRun installedDry = install(target, nodeVars(), true);
  ASSERT_THAT(installedDry.error, Succeeded());
  EXPECT_EQ(installedDry.report,
            nodeReport(family.platform.osFamily, Column::kDryRunOnInstalledHost));

  FakeTarget untouched(family.platform);
  InstallRun dry = install(untouched, nodeVars(), true);
  ASSERT_THAT(dry.error, Succeeded());
  EXPECT_EQ(dry.report, nodeReport(family.platform.osFamily, Column::kDryRunOnFreshHost));
  // The report of a dry run names the steps as if they were done; these checks prove that no
  // package, repository file or data directory came of it.
  EXPECT_THAT(untouched.packages, IsEmpty());
  EXPECT_FALSE(untouched.exists(family.repoFile));
  EXPECT_FALSE(untouched.exists("/mervanth_data"));
}

// The Debian file name is derived from the source line, so the test asks the same function for it
// instead of repeating the result. The RPM families have a fixed file name and gpgcheck=0, because
// no signing key is given in these runs.
INSTANTIATE_TEST_SUITE_P(
    Families, NodeInstallerFamilyTest,
    ::testing::Values(
        Family{"RedHat", FakeTarget::rocky9(), "/etc/yum.repos.d/merVanth.repo",
               "[merVanth]\nname=merVanth repo\n"
               "baseurl=https://repo.mervanth.example/mervanth/current/el9\ngpgcheck=0\n"},
        Family{"Debian", FakeTarget::debian12(),
               "/etc/apt/sources.list.d/" +
                   modules::detail::repoFileName(
                       "deb [trusted=yes] https://repo.mervanth.example/mervanth/current/deb ./") +
                   ".list",
               "deb [trusted=yes] https://repo.mervanth.example/mervanth/current/deb ./\n"},
        Family{"Suse", FakeTarget::sles15(), "/etc/zypp/repos.d/merVanth.repo",
               "[merVanth]\nname=merVanth repo\n"
               "baseurl=https://repo.mervanth.example/mervanth/current/suse15\ngpgcheck=0\n"}),
    [](const auto& info) { return info.param.name; });

// A certificate imported again is loaded by a restart, after which the Node is watched; the note
// replaces the restart where the operator keeps the service running.
TEST(NodeInstallerTest, RestartsTheRunningNodeWhenItsCertificateIsImportedAgain) {
  FakeTarget target(FakeTarget::debian12());
  ASSERT_THAT(install(target, nodeVars()).error, Succeeded());
  std::vector<qel::testing::ReportedStep> steps;
  // Starts from the report of an ordinary second run and changes one verdict, so the certificate
  // import is the only step that may differ.
  for (qel::testing::ReportedStep step :
       expectedSteps(ComponentName::kNode, platform::OSFamily::kDebian, Column::kSecondRun)) {
    if (step.name == "SSL - import the Server certificate") step.verdict = "updated";
    steps.push_back(step);
  }
  // The copy is taken before the restart steps are added, because the run that keeps the service
  // running expects the list without them.
  std::vector<qel::testing::ReportedStep> restarted = steps;
  restarted.push_back({"Restart the Node service", "updated"});
  restarted.push_back({"Check that the Node service stays up", "unchanged"});

  // Forgetting the certificate makes the next run import it again while all else stays in place.
  // It is cleared once more further down, since the run in between imports it again.
  target.importedCertificates.clear();
  InstallRun imported = install(target, nodeVars());
  ASSERT_THAT(imported.error, Succeeded());
  EXPECT_EQ(imported.report, kAddress + stepLines("backup1", restarted));
  EXPECT_EQ(target.restartedUnits["mervanth-node"], 1);

  target.importedCertificates.clear();
  InstallRun kept = install(target, nodeVars({{"qeli_restart_on_change", false}}));
  ASSERT_THAT(kept.error, Succeeded());
  EXPECT_EQ(kept.report,
            kAddress + stepLines("backup1", steps) +
                "restart needed: mervanth-node (SSL - import the Server certificate)\n");
  // The count is still 1 from the run before: with qeli_restart_on_change set to false the service
  // was not touched, and the report ends with the note instead.
  EXPECT_EQ(target.restartedUnits["mervanth-node"], 1);
}

// With the product's signing key given, the repository checks signatures and the key is imported
// once; Debian targets keep their source line as it is.
TEST(NodeInstallerTest, ImportsTheProductSigningKeyOnRPMFamilies) {
  const std::string key = "https://repo.example.test/product.key";
  // The base address differs by family, while the rest of the repository file is put together in
  // the check.
  struct Case {
    platform::PlatformInfo platform;
    std::string repoFile;
    std::string baseURL;
  };
  for (const Case& c : {Case{FakeTarget::rocky9(), "/etc/yum.repos.d/merVanth.repo",
                             "https://repo.mervanth.example/mervanth/current/el9"},
                        Case{FakeTarget::sles15(), "/etc/zypp/repos.d/merVanth.repo",
                             "https://repo.mervanth.example/mervanth/current/suse15"}}) {
    SCOPED_TRACE(platform::osFamilyName(c.platform.osFamily));
    FakeTarget target(c.platform);
    const config::Vars vars = nodeVars({{"mervanth_repo_gpg_key", key}});
    InstallRun fresh = install(target, vars);
    ASSERT_THAT(fresh.error, Succeeded());
    // The three lines are joined into one text, so they must follow each other directly: the key
    // is imported after the repository is added and before the metadata is refreshed.
    EXPECT_THAT(fresh.report,
                HasSubstr(stepLines("backup1", {{"Add package repository", "updated"},
                                                {"Import package repository key", "updated"},
                                                {"Refresh package metadata", "updated"}})));
    EXPECT_EQ(target.read(c.repoFile), "[merVanth]\nname=merVanth repo\nbaseurl=" + c.baseURL +
                                           "\ngpgcheck=1\ngpgkey=" + key + "\n");
    EXPECT_THAT(target.rpmKeys, Contains(key));

    // The same target again: the key is already there, so its step must report "unchanged".
    InstallRun second = install(target, vars);
    ASSERT_THAT(second.error, Succeeded());
    EXPECT_THAT(second.report,
                HasSubstr(stepLines("backup1", {{"Add package repository", "unchanged"},
                                                {"Import package repository key", "unchanged"}})));
  }

  // Debian gets the same variable, but the run neither reports the key step nor imports a key.
  FakeTarget debian(FakeTarget::debian12());
  InstallRun run = install(debian, nodeVars({{"mervanth_repo_gpg_key", key}}));
  ASSERT_THAT(run.error, Succeeded());
  EXPECT_THAT(run.report, Not(HasSubstr("Import package repository key")));
  EXPECT_THAT(debian.rpmKeys, IsEmpty());
}

// A missing server_fqdn is filled from what the Server recorded in this run, while one set to an
// empty string is not: it ends in the error although an address is recorded. A null admin_user is
// refused too, whereas leaving the variable out is fine, as the first case shows.
TEST(NodeInstallerTest, TakesTheServerAddressFromTheRunOnlyWhenItsOwnIsMissing) {
  struct Case {
    std::string name;
    ValueMap vars;
    // Without a value nothing is recorded under "server", as in a run that installs no Server.
    std::optional<config::Vars> recorded;
    std::string outcome;  // the first report line, or the error
  };
  // The password recorded here must not be borrowed: the last case has only this one and still
  // fails for want of admin_pass.
  const config::Vars server({{"server_fqdn", "recorded.example.test"}, {"admin_pass", "s"}});
  const Case cases[] = {
      {"recorded address",
       {{"admin_pass", kAdminPass}},
       server,
       "Server FQDN: recorded.example.test, Node name: backup1"},
      {"own address wins",
       {{"server_fqdn", kServer}, {"admin_pass", kAdminPass}},
       server,
       "Server FQDN: server1.example.test, Node name: backup1"},
      {"node name given",
       {{"node_name", "n 1"}, {"server_fqdn", kServer}, {"admin_pass", "p"}},
       std::nullopt,
       "Server FQDN: server1.example.test, Node name: n 1"},
      {"nothing recorded",
       {{"admin_pass", kAdminPass}},
       std::nullopt,
       "mandatory variable server_fqdn is not defined"},
      {"own address empty",
       {{"server_fqdn", ""}, {"admin_pass", kAdminPass}},
       server,
       "mandatory variable server_fqdn is not defined"},
      {"no user",
       {{"admin_user", nullptr}, {"admin_pass", kAdminPass}},
       server,
       "mandatory variable admin_user is not defined"},
      {"password only for the Server", {}, server, "mandatory variable admin_pass is not defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTarget target(FakeTarget::rocky9());
    auto results = std::make_shared<Results>();
    if (c.recorded) {
      for (const auto& [key, value] : c.recorded->entries()) results->record("server", key, value);
    }
    InstallRun run = install(target, config::Vars(c.vars), true, results);
    // The run itself picks the branch, but an error text never equals an address line, so a case
    // that ends the wrong way still fails. A refusal has to come before the first report line and
    // before the first command on the target.
    if (run.error) {
      EXPECT_EQ(run.error.message(), c.outcome);
      EXPECT_EQ(run.report, "");
      EXPECT_THAT(target.commands(), IsEmpty());
    } else {
      EXPECT_EQ(run.report.substr(0, run.report.find('\n')), c.outcome);
    }
  }
}

// Looking for the Server's address must be a pure read: after the failed run there is still no
// entry for "server", not even an empty one.
TEST(NodeInstallerTest, ReadsTheRunResultsWithoutCreatingAnEntry) {
  FakeTarget target(FakeTarget::rocky9());
  auto results = std::make_shared<Results>();
  InstallRun run =
      install(target, config::Vars(ValueMap{{"admin_pass", kAdminPass}}), true, results);
  EXPECT_EQ(run.error.message(), "mandatory variable server_fqdn is not defined");
  EXPECT_EQ(results->recorded("server"), std::nullopt);
}

TEST(NodeInstallerTest, RefusesTheAddressOfAServerStillRunningBesideIt) {
  FakeTarget target(FakeTarget::rocky9());
  auto results = std::make_shared<Results>();
  // The Server records its address as it starts, long before it is ready.
  results->record("server", "server_fqdn", "early.example.test");
  // The object has a name so that it lives until the end of the test; the Server then counts as
  // running during both installs. Its host, backup9, appears in the message.
  Results::Running server(*results, "server", "backup9");
  InstallRun run =
      install(target, config::Vars(ValueMap{{"admin_pass", kAdminPass}}), true, results);
  EXPECT_EQ(run.error.message(),
            "mandatory variable server_fqdn is not defined, and the Server of this run on backup9 "
            "is still being installed beside this Node: install the Server in an earlier "
            "deployment");
  EXPECT_THAT(target.commands(), IsEmpty());

  // With an address of its own the Node does not need the Server's record, so the running Server
  // is no obstacle.
  InstallRun own = install(target, nodeVars({}), true, results);
  EXPECT_THAT(own.error, Succeeded());
}

// The fake target has the import script only in the older directory, so the command must use
// /opt/mervanth/scripts and not /opt/mervanth/node/scripts.
TEST(NodeInstallerTest, ImportsWithTheOlderScriptWhenOnlyThatOneExists) {
  FakeTarget target(FakeTarget::debian12());
  target.nodeScriptInOlderPlace = true;
  InstallRun run = install(target, nodeVars());
  ASSERT_THAT(run.error, Succeeded());
  EXPECT_THAT(target.lines(),
              Contains("/opt/mervanth/scripts/node_add_ssl_cert.sh server1.example.test 8181"));
}

// A configured Node would be configured again, or the import would take the wrong script, if an
// existence test without an answer read as "absent".
TEST(NodeInstallerTest, ExistenceTestWithoutAnAnswerEndsTheRun) {
  // notRun is the command that a wrong "absent" or a guess would have led to; it must not show up
  // on the target.
  struct Case {
    std::string path;
    std::string notRun;
  };
  const Case cases[] = {
      {"/opt/mervanth/node/mervanth-node-configure.log", "mervanth-node-configure"},
      {"/opt/mervanth/node/scripts/node_add_ssl_cert.sh",
       "/opt/mervanth/node/scripts/node_add_ssl_cert.sh server1.example.test 8181"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FakeTarget target(FakeTarget::rocky9());
    std::ostringstream out;
    Context ctx = qel::testing::fakeContext(target, ComponentName::kNode, nodeVars(), out);
    // The connection is dropped in the Context, between its creation and the run, which is why
    // this test does not use the install helper.
    qel::testing::dropConnectionOnExistenceTest(ctx, target, c.path);
    Error error = NodeInstaller().run(ctx);
    // test -e answers with 0 or 1, whereas ssh exits with 255 when the connection itself fails, so
    // 255 must end the run and not be taken for "no such file".
    EXPECT_EQ(error.message(), "remote test -e " + c.path +
                                   " failed with exit code 255: Connection to backup1 closed by "
                                   "remote host.");
    EXPECT_THAT(target.lines(), Not(Contains(c.notRun)));
  }
}

// The message joins standard output and standard error without a separator: "connect: " and
// "Connection refused\n" become one sentence. The failed step is the last line of the report, and
// the registration that would follow is never sent.
TEST(NodeInstallerTest, FailedImportStopsBeforeTheRegistration) {
  FakeTarget target(FakeTarget::rocky9());
  target.answer("/opt/mervanth/node/scripts/node_add_ssl_cert.sh",
                {exec::Result{"connect: ", "Connection refused\n", 1}, Error()});
  InstallRun run = install(target, nodeVars());
  EXPECT_EQ(run.error.message(),
            "SSL - import the Server certificate: certificate import failed: connect: Connection "
            "refused\n");
  EXPECT_THAT(run.report, ::testing::EndsWith("failed: [backup1] SSL - import the Server "
                                              "certificate\n"));
  EXPECT_THAT(target.lines(), Not(Contains(HasSubstr("mervanth node -r"))));
}

// The second member is true for every result built here, so an outcome that expects no change
// proves that the tested function decided so from the output.
modules::CommandChange ran(std::string out, std::string err, int exitCode, Error error = {}) {
  return {exec::Result{std::move(out), std::move(err), exitCode}, true, std::move(error)};
}

// The text decides before the exit code does. "Certificate was added to keystore" means a change
// even with exit code 1 and "already exists" beside it; "already exists" alone is a success
// without change. With neither text a failing exit code is an error that carries both outputs, as
// in "out;" and "err" giving "out;err".
TEST(NodeInstallerTest, CertificateImportOutcome) {
  struct Case {
    modules::CommandChange run;
    bool changed;
    std::string error;
  };
  const Case cases[] = {
      {ran("Certificate was added to keystore\n", "", 0), true, ""},
      {ran("", "", 0), false, ""},
      {ran("alias <s> already exists\n", "", 1), false, ""},
      {ran("Certificate was added to keystore\nalready exists", "", 1), true, ""},
      {ran("", "", -1, Error("start \"x\": no such file or directory")), false,
       "certificate import failed: "},
      {ran("out;", "err", 2), false, "certificate import failed: out;err"},
  };
  for (const Case& c : cases) {
    Change change = detail::certificateImportOutcome(c.run);
    EXPECT_EQ(change.changed, c.changed) << c.run.result.standardOutput;
    EXPECT_EQ(change.error.message(), c.error) << c.run.result.standardOutput;
  }
}

// An error of the command itself is passed on unchanged, even when the output says the Node
// already exists. With exit code 0 the output decides: DB_ENTITY_ALREADY_EXISTS is a success
// without change, another upper-case ERROR is a failure, and a lower-case "error" is neither.
TEST(NodeInstallerTest, RegistrationOutcome) {
  const Error failed("mervanth node register failed with exit code 1: ERROR");
  struct Case {
    modules::CommandChange run;
    bool changed;
    std::string error;
  };
  const Case cases[] = {
      {ran("Node registered\n", "", 0), true, ""},
      {ran("", "refused", 1, failed), true, failed.message()},
      {ran("ERROR: DB_ENTITY_ALREADY_EXISTS\n", "", 0), false, ""},
      {ran("ERROR: DB_ENTITY_ALREADY_EXISTS\n", "", 1, failed), false, failed.message()},
      {ran("ERROR: bad credentials\n", "", 0), false,
       "node registration failed: ERROR: bad credentials\n"},
      {ran("error: lower case is no failure\n", "", 0), true, ""},
  };
  for (const Case& c : cases) {
    Change change = detail::registrationOutcome(c.run);
    EXPECT_EQ(change.changed, c.changed) << c.run.result.standardOutput;
    EXPECT_EQ(change.error.message(), c.error) << c.run.result.standardOutput;
  }
}

TEST(NodeInstallerTest, TraceShowsNoPassword) {
  FakeTarget target(FakeTarget::sles15());
  std::ostringstream trace;
  InstallRun run = install(target, nodeVars({{"admin_pass", "it's $ecret"}}), false, nullptr,
                           std::make_shared<trace::TextTrace>(&trace));
  ASSERT_THAT(run.error, Succeeded());
  EXPECT_THAT(trace.str(), HasSubstr("https://server1.example.test:8181/api, ***]"));
  EXPECT_THAT(trace.str(), Not(HasSubstr("$ecret")));
}

}  // namespace
}  // namespace qel::install
