#include "install/server_installer.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/local_executor.h"
#include "modules/ini_file_module.h"
#include "modules/repository_module.h"
#include "support/error_matchers.h"
#include "support/expected_reports.h"
#include "support/fake_target.h"
#include "support/injection_canaries.h"
#include "support/install_context.h"
#include "support/report_lines.h"
#include "trace/secret_learning_trace.h"
#include "trace/text_trace.h"
#include "util/strings.h"

namespace qel::install {
namespace {

using config::ComponentName;
using qel::testing::Column;
using qel::testing::expectedSteps;
using qel::testing::FakeServerAPI;
using qel::testing::FakeTarget;
using qel::testing::stepLines;
using qel::testing::Succeeded;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kAdminPass = "N3w-admin!";
constexpr const char* kDbPass = "db-Secret";

// The names of the steps a report shows, in order.
std::vector<std::string> stepNames(const std::string& report) {
  std::vector<std::string> names;
  for (const std::string& line : split(report, '\n')) {
    if (line.starts_with("STEP [")) names.push_back(line.substr(6, line.size() - 7));
  }
  return names;
}

config::Vars serverVars(ValueMap extra = {}) {
  config::Vars vars({{"admin_pass", kAdminPass},
                     {"orig_admin_pass", FakeServerAPI::kInitialAdminPassword},
                     {"db_pass", kDbPass}});
  for (auto& [key, value] : extra) vars.set(key, std::move(value));
  return vars;
}

struct InstallRun {
  std::string report;
  Error error;
  // What the Server recorded for the components after it.
  std::optional<config::Vars> server;
};

class ServerInstallerTest : public ::testing::Test {
 protected:
  InstallRun install(FakeTarget& target, const config::Vars& vars, bool dryRun = false,
                     std::shared_ptr<exec::TraceSink> debug = nullptr) {
    std::ostringstream out;
    Context ctx =
        qel::testing::fakeContext(target, ComponentName::kServer, vars, out, dryRun, debug);
    ctx.apiBaseURL = api().baseURL();
    Error error = ServerInstaller().run(ctx);
    return {out.str(), error, ctx.results->recorded("server")};
  }

  FakeServerAPI& api() {
    if (!api_) api_ = std::make_unique<FakeServerAPI>();
    return *api_;
  }

 private:
  std::unique_ptr<FakeServerAPI> api_;
};

// The report of a run of the Server with the shipped defaults on a host of family.
std::string serverReport(platform::OSFamily family, Column column) {
  return "Server FQDN: backup1.example.test\n" +
         stepLines("backup1", expectedSteps(ComponentName::kServer, family, column));
}

struct Family {
  std::string name;
  platform::PlatformInfo platform;
  std::string repoFile;
  std::string repoContent;
  std::string installCommand;

  friend void PrintTo(const Family& family, std::ostream* os) { *os << family.name; }
};

class ServerInstallerFamilyTest : public ServerInstallerTest,
                                  public ::testing::WithParamInterface<Family> {};

TEST_P(ServerInstallerFamilyTest, InstallsThenFindsEverythingInPlaceAndADryRunChangesNothing) {
  const Family& family = GetParam();
  FakeTarget target(family.platform);

  InstallRun fresh = install(target, serverVars());
  ASSERT_THAT(fresh.error, Succeeded());
  EXPECT_EQ(fresh.report, serverReport(family.platform.osFamily, Column::kFreshHost));
  EXPECT_EQ(target.read(family.repoFile), family.repoContent);
  EXPECT_THAT(target.lines(), Contains(family.installCommand));
  EXPECT_EQ(fresh.server.value(),
            config::Vars({{"server_fqdn", "backup1.example.test"}, {"admin_pass", kAdminPass}}));
  EXPECT_EQ(target.read("/opt/mervanth/payara.properties"),
            "# Server settings\n"
            "mervanth.db.url=jdbc:mariadb://localhost:3306/mervanth\n"
            "mervanth.db.user=root\n"
            "# mervanth.db.password= is written by mervanth-server-configure\n"
            "javax.net.ssl.keyStore=/opt/mervanth/mervanth.jks\n"
            "mervanth.db.password=db-Secret\n");
  EXPECT_EQ(target.read("/opt/mervanth/server/quarkus.properties"),
            "quarkus.http.port=8181\n"
            "quarkus.datasource.username=root\n"
            "quarkus.http.ssl.certificate.key-store-file=/opt/mervanth/mervanth.jks\n"
            "quarkus.datasource.password=db-Secret\n");
  EXPECT_EQ(target.owner("/opt/mervanth/mervanth.jks"), "mervanth:mervanth");
  EXPECT_EQ(target.runtimeRules,
            (std::set<std::string>{
                "port=8181/tcp",
                "rich-rule=rule family=ipv4 forward-port port=443 protocol=tcp to-port=8181"}));
  EXPECT_THAT(api().server().requests().back(),
              AllOf(HasSubstr("\"PUT\""), HasSubstr(R"({\"value\":\"N3w-admin!\"})")));

  target.clearCommands();
  InstallRun second = install(target, serverVars());
  ASSERT_THAT(second.error, Succeeded());
  EXPECT_EQ(second.report, serverReport(family.platform.osFamily, Column::kSecondRun));
  for (const std::string& line : target.lines()) {
    EXPECT_THAT(line, AllOf(Not(HasSubstr("openssl")), Not(HasSubstr("chown")),
                            Not(HasSubstr("--permanent")), Not(HasSubstr("/usr/bin/expect"))));
  }

  target.clearCommands();
  InstallRun installedDry = install(target, serverVars(), true);
  ASSERT_THAT(installedDry.error, Succeeded());
  EXPECT_EQ(installedDry.report,
            serverReport(family.platform.osFamily, Column::kDryRunOnInstalledHost));

  FakeTarget untouched(family.platform);
  InstallRun dry = install(untouched, serverVars(), true);
  ASSERT_THAT(dry.error, Succeeded());
  EXPECT_EQ(dry.report, serverReport(family.platform.osFamily, Column::kDryRunOnFreshHost));
  EXPECT_THAT(untouched.packages, IsEmpty());
  EXPECT_FALSE(untouched.exists(family.repoFile));
  EXPECT_FALSE(untouched.exists("/opt/mervanth"));
  EXPECT_EQ(dry.server.value().string("admin_pass"), kAdminPass);
}

INSTANTIATE_TEST_SUITE_P(
    Families, ServerInstallerFamilyTest,
    ::testing::Values(
        Family{"RedHat", FakeTarget::rocky9(), "/etc/yum.repos.d/merVanth.repo",
               "[merVanth]\nname=merVanth repo\n"
               "baseurl=https://repo.mervanth.example/kestrane/current/el9\ngpgcheck=0\n",
               "dnf -y install expect firewalld"},
        Family{"Debian", FakeTarget::debian12(),
               "/etc/apt/sources.list.d/" +
                   modules::detail::repoFileName(
                       "deb [trusted=yes] https://repo.mervanth.example/kestrane/current/deb ./") +
                   ".list",
               "deb [trusted=yes] https://repo.mervanth.example/kestrane/current/deb ./\n",
               "apt-get -y install expect firewalld"},
        Family{"Suse", FakeTarget::sles15(), "/etc/zypp/repos.d/merVanth.repo",
               "[merVanth]\nname=merVanth repo\n"
               "baseurl=https://repo.mervanth.example/kestrane/current/suse15\ngpgcheck=0\n",
               "zypper -n install expect firewalld"}),
    [](const auto& info) { return info.param.name; });

// The steps of a second run on a Debian host, where the steps named in changed update and the
// steps in added follow the step after.
std::vector<qel::testing::ReportedStep> secondRunWith(
    const std::vector<std::string>& changed, const std::string& after,
    const std::vector<qel::testing::ReportedStep>& added) {
  std::vector<qel::testing::ReportedStep> steps;
  for (qel::testing::ReportedStep step :
       expectedSteps(ComponentName::kServer, platform::OSFamily::kDebian, Column::kSecondRun)) {
    if (std::ranges::find(changed, step.name) != changed.end()) step.verdict = "updated";
    steps.push_back(step);
    if (step.name == after) steps.insert(steps.end(), added.begin(), added.end());
  }
  return steps;
}

// A drifted keystore line is rewritten and the running Server restarted once to load it, then
// watched; a changed repository file, which the Server does not load, restarts nothing.
TEST_F(ServerInstallerTest, RestartsTheRunningServerOnlyForAChangeItLoads) {
  FakeTarget target(FakeTarget::debian12());
  ASSERT_THAT(install(target, serverVars()).error, Succeeded());
  const std::string properties = "/opt/mervanth/payara.properties";
  target.write(properties, replaceAll(target.read(properties),
                                      "javax.net.ssl.keyStore=/opt/mervanth/mervanth.jks",
                                      "javax.net.ssl.keyStore=/opt/old.jks"));
  InstallRun drifted = install(target, serverVars());
  ASSERT_THAT(drifted.error, Succeeded());
  EXPECT_EQ(drifted.report,
            "Server FQDN: backup1.example.test\n" +
                stepLines("backup1",
                          secondRunWith({"SSL - update keystore path (Payara)"},
                                        "Start and enable mervanth-server",
                                        {{"Restart mervanth-server", "updated"},
                                         {"Check that mervanth-server stays up", "unchanged"}})));
  EXPECT_EQ(target.restartedUnits["mervanth-server"], 1);

  for (const auto& entry :
       std::filesystem::directory_iterator(target.hostPath("/etc/apt/sources.list.d"))) {
    std::filesystem::remove(entry.path());
  }
  InstallRun repository = install(target, serverVars());
  ASSERT_THAT(repository.error, Succeeded());
  EXPECT_EQ(repository.report,
            "Server FQDN: backup1.example.test\n" +
                stepLines("backup1", secondRunWith({"Add package repository"}, "", {})));
  EXPECT_EQ(target.restartedUnits["mervanth-server"], 1);
}

// The part of the report between the address line and the product repository step.
std::string mariaDBPart(const std::string& report) {
  const std::size_t start = report.find('\n') + 1;
  return report.substr(start, report.find("\nSTEP [Add package repository]") - start);
}

struct MariaDBCase {
  std::string name;
  platform::PlatformInfo platform;
  std::string freshPart;
  std::string repoFile;
  std::string repoContent;

  friend void PrintTo(const MariaDBCase& c, std::ostream* os) { *os << c.name; }
};

class ServerMariaDBTest : public ServerInstallerTest,
                          public ::testing::WithParamInterface<MariaDBCase> {};

TEST_P(ServerMariaDBTest, AddsTheRepositoryForTheFamilyAndLeavesItAloneOnTheNextRun) {
  const MariaDBCase& c = GetParam();
  FakeTarget target(c.platform);
  const config::Vars vars = serverVars({{"mariadb_add_repo", true}});

  InstallRun fresh = install(target, vars);
  ASSERT_THAT(fresh.error, Succeeded());
  EXPECT_EQ(mariaDBPart(fresh.report), c.freshPart);
  EXPECT_EQ(target.read(c.repoFile), c.repoContent);

  // Every MariaDB step finds its work done.
  InstallRun second = install(target, vars);
  ASSERT_THAT(second.error, Succeeded());
  std::string secondPart = c.freshPart;
  secondPart = replaceAll(secondPart, "updated:", "unchanged:");
  EXPECT_EQ(mariaDBPart(second.report), secondPart);
  EXPECT_EQ(target.read(c.repoFile), c.repoContent);
}

const std::string kRPMKey = "https://rpm.mariadb.org/RPM-GPG-KEY-MariaDB";

std::string mariaDBLines(const std::string& url) {
  return "MariaDB repo URL: " + url +
         "\nMariaDB repo validate certs: true\nMariaDB repo GPG key validate certs: true\n";
}

INSTANTIATE_TEST_SUITE_P(
    Families, ServerMariaDBTest,
    ::testing::Values(
        MariaDBCase{"RedHat7", FakeTarget::centos7(),
                    mariaDBLines("https://rpm.mariadb.org/10.11/centos/7/x86_64") +
                        stepLines("backup1", {{"Add MariaDB repository", "updated"},
                                              {"Import MariaDB repository key", "updated"}}),
                    "/etc/yum.repos.d/MariaDB.repo",
                    "[MariaDB]\nname=MariaDB repository\n"
                    "baseurl=https://rpm.mariadb.org/10.11/centos/7/x86_64\ngpgcheck=1\n"
                    "gpgkey=" +
                        kRPMKey + "\n"},
        // The repository step writes the module_hotfixes line itself, exactly where the INI
        // step would put it, so that step has nothing left to do on any run.
        MariaDBCase{"RedHat9", FakeTarget::rocky9(),
                    mariaDBLines("https://rpm.mariadb.org/10.11/rhel/9/x86_64") +
                        stepLines("backup1", {{"Add MariaDB repository", "updated"},
                                              {"Import MariaDB repository key", "updated"},
                                              {"Enable MariaDB module_hotfixes", "unchanged"}}),
                    "/etc/yum.repos.d/MariaDB.repo",
                    "[MariaDB]\nname=MariaDB repository\n"
                    "baseurl=https://rpm.mariadb.org/10.11/rhel/9/x86_64\ngpgcheck=1\n"
                    "gpgkey=" +
                        kRPMKey + "\nmodule_hotfixes=1\n"},
        MariaDBCase{"Suse", FakeTarget::sles15(),
                    mariaDBLines("https://rpm.mariadb.org/10.11/sles/15/x86_64") +
                        stepLines("backup1", {{"Add MariaDB repository", "updated"},
                                              {"Import MariaDB repository key", "updated"}}),
                    "/etc/zypp/repos.d/MariaDB.repo",
                    "[MariaDB]\nname=MariaDB repository\n"
                    "baseurl=https://rpm.mariadb.org/10.11/sles/15/x86_64\ngpgcheck=1\n"
                    "gpgkey=" +
                        kRPMKey + "\n"},
        MariaDBCase{
            "Debian", FakeTarget::debian12(),
            mariaDBLines("https://deb.mariadb.org/10.11/debian") +
                stepLines("backup1", {{"Add MariaDB repository", "updated"}}),
            "/etc/apt/sources.list.d/" +
                modules::detail::repoFileName(
                    "deb [trusted=yes] https://deb.mariadb.org/10.11/debian bookworm main") +
                ".list",
            "deb [trusted=yes] https://deb.mariadb.org/10.11/debian bookworm main\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ServerInstallerTest, HotfixRepositoryFileIsWhatTheIniEditWouldMakeOfThePlainOne) {
  FakeTarget target(FakeTarget::rocky9());
  modules::YumRepositorySpec spec{.name = "MariaDB",
                                  .description = "MariaDB repository",
                                  .baseURL = "https://rpm.mariadb.org/10.11/rhel/9/x86_64",
                                  .gpgKey = kRPMKey,
                                  .gpgCheck = true,
                                  .reposDir = "/etc/yum.repos.d",
                                  .insecureSkipTLSVerify = true};
  modules::YumRepositoryModule repository{
      .fs = target.fileSystem(), .debug = nullptr, .changes = nullptr};
  modules::IniFileModule ini{.fs = target.fileSystem(), .debug = nullptr, .changes = nullptr};
  ASSERT_THAT(repository.apply({}, spec).error, Succeeded());
  ASSERT_THAT(ini.set({}, "/etc/yum.repos.d/MariaDB.repo", "MariaDB", "module_hotfixes", "1").error,
              Succeeded());
  const std::string edited = target.read("/etc/yum.repos.d/MariaDB.repo");

  InstallRun run = install(
      target, serverVars({{"mariadb_add_repo", true}, {"mariadb_repo_validate_certs", false}}));
  ASSERT_THAT(run.error, Succeeded());
  EXPECT_THAT(run.report, HasSubstr("unchanged: [backup1] Add MariaDB repository"));
  EXPECT_EQ(target.read("/etc/yum.repos.d/MariaDB.repo"), edited);
}

TEST_F(ServerInstallerTest, KeyImportSkipsCertificateChecksOnlyWhenItsOwnSwitchIsOff) {
  struct Case {
    bool repoVerify;
    bool keyVerify;
    std::string importCommand;
  };
  for (const Case& c : {Case{false, true, "rpm --import " + kRPMKey},
                        Case{true, false, "curl -fsSLk -o \"$key_file\" '" + kRPMKey + "'"}}) {
    FakeTarget target(FakeTarget::rocky9());
    InstallRun run =
        install(target, serverVars({{"mariadb_add_repo", true},
                                    {"mariadb_repo_validate_certs", c.repoVerify},
                                    {"mariadb_repo_gpg_key_validate_certs", c.keyVerify}}));
    ASSERT_THAT(run.error, Succeeded());
    EXPECT_THAT(run.report, HasSubstr(fmt::format("MariaDB repo validate certs: {}\n"
                                                  "MariaDB repo GPG key validate certs: {}\n",
                                                  c.repoVerify, c.keyVerify)));
    EXPECT_EQ(contains(target.read("/etc/yum.repos.d/MariaDB.repo"), "sslverify=0\n"),
              !c.repoVerify);
    EXPECT_THAT(target.lines(), Contains(HasSubstr(c.importCommand)));
    EXPECT_THAT(target.rpmKeys, Contains(kRPMKey));
  }
}

TEST_F(ServerInstallerTest, ConfiguresOnlyWhileAPropertiesFileLacksItsPassword) {
  struct Case {
    std::string name;
    bool payara;
    bool quarkus;
    std::string payaraLine;
    std::string quarkusLine;
    bool configures;
  };
  const Case cases[] = {
      {"payara configured, quarkus not", true, true, "mervanth.db.password=x", "", true},
      {"payara line commented", true, false, "  # mervanth.db.password=x", "", true},
      {"both configured", true, true, "mervanth.db.password=x", "quarkus.datasource.password=x",
       false},
      {"only quarkus, configured", false, true, "", "quarkus.datasource.password=x", false},
      {"no properties file", false, false, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTarget target(FakeTarget::rocky9());
    target.serverHasPayara = c.payara;
    target.serverHasQuarkus = c.quarkus;
    target.installPackage("mervanth-server");
    if (!c.payaraLine.empty()) {
      target.write("/opt/mervanth/payara.properties",
                   target.read("/opt/mervanth/payara.properties") + c.payaraLine + "\n");
    }
    if (!c.quarkusLine.empty()) {
      target.write("/opt/mervanth/server/quarkus.properties",
                   target.read("/opt/mervanth/server/quarkus.properties") + c.quarkusLine + "\n");
    }

    InstallRun run = install(target, serverVars());
    ASSERT_THAT(run.error, Succeeded());
    const std::vector<std::string> names = stepNames(run.report);
    EXPECT_EQ(std::ranges::count(names, "Configure the Server"), c.configures ? 1 : 0);
    EXPECT_EQ(std::ranges::count(names, "SSL - update keystore path (Payara)"), c.payara ? 1 : 0);
    EXPECT_EQ(std::ranges::count(names, "SSL - update keystore path (Quarkus)"), c.quarkus ? 1 : 0);
    EXPECT_THAT(names, Contains("SSL - create keystore"));
    EXPECT_THAT(names, Contains("Changing ownership of the files"));
  }
}

// The keystore path steps reuse what the password probes read, unless a program ran on the target
// in between; systemd is reloaded only for a unit whose files changed.
TEST_F(ServerInstallerTest, RunReadsAndReloadsAgainOnlyWhatMayHaveChanged) {
  constexpr const char* kPayara = "/opt/mervanth/payara.properties";
  struct Case {
    std::string name;
    bool installed;
    std::function<void(FakeTarget&)> change;
    int reads;
    int reloads;
  };
  const Case cases[] = {
      {"fresh install", false, [](FakeTarget&) {}, 2, 0},
      {"nothing to do", true, [](FakeTarget&) {}, 1, 0},
      // The keystore step edits what the configuration program wrote, not what the probe read.
      {"configured again in between", true,
       [](FakeTarget& target) {
         target.write(kPayara, "mervanth.db.user=root\n#javax.net.ssl.keyStore=/opt/k.jks\n");
       },
       2, 0},
      {"keystore made again in between", true,
       [](FakeTarget& target) {
         std::filesystem::remove(target.hostPath("/opt/mervanth/mervanth.jks"));
       },
       2, 0},
      {"service unit changed", true,
       [](FakeTarget& target) { target.unitsNeedingReload.insert("mervanth-server"); }, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTarget target(FakeTarget::rocky9());
    if (c.installed) {
      ASSERT_THAT(install(target, serverVars()).error, Succeeded());
    }
    c.change(target);
    target.fileReads.clear();
    target.daemonReloads = 0;

    ASSERT_THAT(install(target, serverVars()).error, Succeeded());
    EXPECT_EQ(target.fileReads[kPayara], c.reads);
    EXPECT_EQ(target.fileReads["/opt/mervanth/server/quarkus.properties"], c.reads);
    EXPECT_EQ(target.daemonReloads, c.reloads);
    EXPECT_THAT(target.read(kPayara),
                AllOf(HasSubstr("\njavax.net.ssl.keyStore=/opt/mervanth/mervanth.jks\n"),
                      HasSubstr("\nmervanth.db.password=db-Secret\n")));
  }
}

TEST_F(ServerInstallerTest, FailedPasswordProbeEndsTheRunWithoutAStep) {
  FakeTarget target(FakeTarget::rocky9());
  target.serverHasPayara = false;
  target.installPackage("mervanth-server");
  // Exists, but cannot be read as a file.
  std::filesystem::create_directories(target.hostPath("/opt/mervanth/payara.properties"));

  InstallRun run = install(target, serverVars());
  ASSERT_TRUE(run.error);
  EXPECT_THAT(run.error.message(), HasSubstr("/opt/mervanth/payara.properties"));
  EXPECT_THAT(run.error.message(), Not(HasSubstr("Configure the Server")));
  EXPECT_EQ(stepNames(run.report).back(), "Install the Server");
}

// An existence test that gets no answer must not pass for "absent": the installer would make key
// material over an existing key, or configure a configured Server.
TEST_F(ServerInstallerTest, ExistenceTestWithoutAnAnswerFailsAndGeneratesNothing) {
  struct Case {
    std::string path;
    std::string error;
    std::string lastStep;   // empty when the run ends between two steps
    std::string generator;  // the command that must not have run
  };
  const std::string dropped =
      " failed with exit code 255: Connection to backup1 closed by remote host.";
  const Case cases[] = {
      {"/opt/mervanth/payara.properties",
       "remote test -e /opt/mervanth/payara.properties" + dropped, "", "/usr/bin/expect"},
      {"/opt/mervanth/mervanth.key",
       "SSL - generate key and certificate: remote test -e /opt/mervanth/mervanth.key" + dropped,
       "SSL - generate key and certificate", "openssl req"},
      {"/opt/mervanth/mervanth.jks",
       "SSL - create keystore: remote test -e /opt/mervanth/mervanth.jks" + dropped,
       "SSL - create keystore", "keytool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FakeTarget target(FakeTarget::rocky9());
    std::ostringstream out;
    Context ctx = qel::testing::fakeContext(target, ComponentName::kServer, serverVars(), out);
    qel::testing::dropConnectionOnExistenceTest(ctx, target, c.path);

    Error error = ServerInstaller().run(ctx);
    EXPECT_EQ(error.message(), c.error);
    if (c.lastStep.empty()) {
      EXPECT_EQ(stepNames(out.str()).back(), "Install the Server");
    } else {
      EXPECT_THAT(out.str(), ::testing::EndsWith("failed: [backup1] " + c.lastStep + "\n"));
    }
    EXPECT_THAT(target.lines(), Not(Contains(HasSubstr(c.generator))));
  }
}

// Missing passwords, and passwords that cannot reach their program whole: the tools read them
// as lines of their standard input (openssl at most 1023 bytes of one), and the configuration
// program reads them from a terminal, which ends a line at a carriage return too.
TEST_F(ServerInstallerTest, RefusesPasswordsItCannotUseBeforeAnything) {
  struct Case {
    ValueMap vars;
    std::string message;
  };
  const std::string breaks = " contains a line break, which would end the password early";
  const Case cases[] = {
      {{{"admin_pass", ""}}, "mandatory variable admin_pass is not defined"},
      {{{"admin_pass", nullptr}, {"ssl_store_pass", ""}},
       "mandatory variable admin_pass is not defined"},
      {{{"ssl_store_pass", ""}}, "mandatory variable ssl_store_pass is not defined"},
      {{{"ssl_store_pass", nullptr}}, "mandatory variable ssl_store_pass is not defined"},
      {{{"db_pass", "first\nsecond"}}, "db_pass" + breaks},
      {{{"db_pass", "first\rsecond"}}, "db_pass" + breaks},
      {{{"ssl_store_pass", "plumbago\n"}}, "ssl_store_pass" + breaks},
      {{{"ssl_store_pass", std::string(1024, 'p')}},
       "ssl_store_pass is longer than the 1023 bytes that openssl reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    for (bool dryRun : {false, true}) {
      FakeTarget target(FakeTarget::rocky9());
      InstallRun run = install(target, serverVars(c.vars), dryRun);
      EXPECT_EQ(run.error.message(), c.message);
      EXPECT_EQ(run.report, "");
      EXPECT_THAT(target.commands(), IsEmpty());
      EXPECT_EQ(run.server, std::nullopt);
    }
  }
}

TEST_F(ServerInstallerTest, UnknownFamilyStopsAtTheProductRepositoryAfterTheMariaDBLines) {
  FakeTarget target(
      {"backup1", "backup1.example.test", platform::OSFamily::kUnknown, "Plan9", "4", "4"});
  InstallRun run = install(target, serverVars({{"mariadb_add_repo", true}}));
  EXPECT_EQ(run.error.message(), "unsupported OS family: Unknown");
  EXPECT_EQ(run.report,
            "Server FQDN: backup1.example.test\n"
            "MariaDB repo URL: \n"
            "MariaDB repo validate certs: true\n"
            "MariaDB repo GPG key validate certs: true\n");
  EXPECT_THAT(target.commands(), IsEmpty());
}

TEST_F(ServerInstallerTest, ServerAddressDefinedEvenEmptyIsUsedAsItIs) {
  FakeTarget target(FakeTarget::rocky9());
  InstallRun run = install(target, serverVars({{"server_fqdn", ""}}));
  ASSERT_THAT(run.error, Succeeded());
  EXPECT_THAT(run.report, ::testing::StartsWith("Server FQDN: \n"));
  EXPECT_EQ(run.server.value().string("server_fqdn"), "");
  EXPECT_THAT(target.lines(), Contains(HasSubstr("-subj '/CN=' -passout stdin")));
}

// The key-material commands as the target runs them, each with what it reads on its standard
// input: every user of a target can read a command line, so the store password is never on one.
std::vector<std::pair<std::string, std::string>> keyMaterialCommands(const FakeTarget& target) {
  std::vector<std::pair<std::string, std::string>> found;
  for (std::size_t i = 0; i < target.commands().size(); ++i) {
    const std::vector<std::string>& args = target.commands()[i];
    if (args.size() == 3 && args[0] == "/bin/sh" &&
        (contains(args[2], "openssl ") || contains(args[2], "keytool "))) {
      found.emplace_back(args[2], target.inputs()[i].value_or("<none>"));
    }
  }
  return found;
}

TEST_F(ServerInstallerTest, KeyMaterialCommandsTakeTheStorePasswordOnStandardInput) {
  FakeTarget target(FakeTarget::rocky9());
  InstallRun run = install(target, serverVars({{"ssl_store_pass", "it's secret"}}));
  ASSERT_THAT(run.error, Succeeded());
  using Command = std::pair<std::string, std::string>;
  EXPECT_THAT(
      keyMaterialCommands(target),
      ::testing::ElementsAre(
          Command{"openssl req -x509 -newkey rsa:4096 -keyout '/opt/mervanth/mervanth.key' -out "
                  "'/opt/mervanth/mervanth.crt' -days 3650 -subj '/CN=backup1.example.test' "
                  "-passout stdin",
                  "it's secret\n"},
          Command{"openssl pkcs12 -export -in '/opt/mervanth/mervanth.crt' -inkey "
                  "'/opt/mervanth/mervanth.key' -out '/opt/mervanth/mervanth.p12' -name mervanth "
                  "-passin stdin -passout stdin",
                  "it's secret\nit's secret\n"},
          Command{"IFS= read -r QEL_STORE_PASS && export QEL_STORE_PASS && exec keytool "
                  "-importkeystore -destkeystore '/opt/mervanth/mervanth.jks' -srckeystore "
                  "'/opt/mervanth/mervanth.p12' -srcstoretype PKCS12 -alias mervanth -noprompt "
                  "-srcstorepass:env QEL_STORE_PASS -storepass:env QEL_STORE_PASS",
                  "it's secret\n"}));
  EXPECT_THAT(target.lines(), Not(Contains(HasSubstr("secret"))));
}

// The commands and their input as the target receives them, run by the real openssl and keytool:
// the keystore opens with the store password and holds the key under its alias. The password
// and the paths carry shell and Tcl text, which the shell that runs each line must not run.
TEST_F(ServerInstallerTest, KeyMaterialCommandsWorkWithTheRealTools) {
  qel::testing::TempDir dir;
  qel::testing::takeLocalCanaries();
  const std::string directory = dir / ("ssl" + qel::testing::injectionPayloads("path", true, true));
  std::filesystem::create_directories(directory);
  const std::string base = directory + "/mervanth";
  const std::string storePass = "plumbago" + qel::testing::injectionPayloads("store");
  FakeTarget target(FakeTarget::rocky9());
  std::filesystem::create_directories(target.hostPath(directory));
  InstallRun run = install(target, serverVars({{"ssl_key", base + ".key"},
                                               {"ssl_crt", base + ".crt"},
                                               {"ssl_p12", base + ".p12"},
                                               {"ssl_keystore", base + ".jks"},
                                               {"ssl_store_pass", storePass}}));
  ASSERT_THAT(run.error, Succeeded());

  exec::LocalExecutor real;
  std::vector<std::pair<std::string, std::string>> commands = keyMaterialCommands(target);
  EXPECT_EQ(commands.size(), 3u);
  for (const auto& [line, input] : commands) {
    exec::Outcome outcome = real.run({}, exec::Command{exec::shellCommand(line), "", {}, input});
    ASSERT_EQ(outcome.result.exitCode, 0) << line << "\n" << outcome.result.standardError;
  }
  exec::Outcome listing = real.run(
      {}, exec::cmd("keytool", "-list", "-keystore", base + ".jks", "-storepass", storePass));
  EXPECT_EQ(listing.result.exitCode, 0) << listing.result.standardError;
  EXPECT_THAT(listing.result.standardOutput, HasSubstr("mervanth,"));
  EXPECT_EQ(qel::testing::takeLocalCanaries(), std::vector<std::string>{});
}

TEST_F(ServerInstallerTest, FailingStepEndsTheRunWithItsNameAndLeavesTheRest) {
  FakeTarget target(FakeTarget::rocky9());
  InstallRun run = install(target, serverVars({{"ssl_key", "/opt/mervanth/ssl/mervanth.key"}}));
  EXPECT_EQ(run.error.message(),
            "SSL - generate key and certificate: openssl req failed with exit code 1: req: Can't "
            "open \"/opt/mervanth/ssl/mervanth.key\" for writing, No such file or directory");
  EXPECT_THAT(run.report, ::testing::EndsWith(stepLines(
                              "backup1", "SSL - generate key and certificate", "failed")));
  EXPECT_FALSE(run.server.value().isDefined("admin_pass"));
}

TEST_F(ServerInstallerTest, TraceShowsNoPassword) {
  const std::string dbPass = R"(d"b$p[a]ss\w)";
  const std::string storePass = "st0re'Pass";
  FakeTarget target(FakeTarget::rocky9());
  std::ostringstream trace;
  InstallRun run = install(target, serverVars({{"db_pass", dbPass}, {"ssl_store_pass", storePass}}),
                           false, std::make_shared<trace::TextTrace>(&trace));
  ASSERT_THAT(run.error, Succeeded());
  EXPECT_THAT(trace.str(), HasSubstr("spawn mervanth-server-configure"));
  for (const std::string& secret : {dbPass, storePass, std::string(kAdminPass),
                                    std::string(FakeServerAPI::kInitialAdminPassword)}) {
    EXPECT_THAT(trace.str(), Not(HasSubstr(secret))) << secret;
    EXPECT_THAT(run.report, Not(HasSubstr(secret))) << secret;
  }
}

// The real expect runs the script with the password on its standard input: the script holds no
// secret, and what the configuration program receives is the password as written, whatever
// shell, Tcl or terminal text it carries short of a line break.
TEST(ServerConfigureScriptTest, ConfigurationProgramReceivesThePasswordUnchanged) {
  EXPECT_THAT(detail::serverConfigureScript(), ::testing::StartsWith("set timeout 60\n"
                                                                     "gets stdin password\n"));
  EXPECT_THAT(detail::serverConfigureScript(), ::testing::EndsWith("expect eof\nexit 0\n"));
  for (const std::string& password :
       {std::string(""), std::string(R"(a"b$c[d]e\f{g};h 'i' $(x) `y`)"), std::string("tab\there"),
        std::string("-- -dash"), std::string("\xc3\xa9t\xc3\xa9"),
        std::string(" spaces around ")}) {
    SCOPED_TRACE(password);
    FakeTarget target(FakeTarget::rocky9());
    target.installPackage("expect");
    target.installPackage("mervanth-server");
    exec::Command command = exec::cmd("/usr/bin/expect", "-c", detail::serverConfigureScript());
    command.standardInput = password + "\n";
    exec::Outcome outcome = target.executor()->run({}, command);
    ASSERT_THAT(outcome.error, Succeeded());
    EXPECT_EQ(outcome.result.exitCode, 0);
    EXPECT_THAT(target.read("/opt/mervanth/payara.properties"),
                HasSubstr("\nmervanth.db.password=" + password + "\n"));
  }
}

TEST(MajorAtLeastTest, ReadsTheLeadingNumber) {
  const std::pair<std::string, bool> cases[] = {
      {"8", true},
      {"9", true},
      {"10", true},
      {"8.6", true},
      {" +8", true},
      {"7", false},
      {"", false},
      {"el8", false},
      {"-9", false},
      {"7.9", false},
      {"99999999999999999999", true},
  };
  for (const auto& [text, atLeast8] : cases) {
    EXPECT_EQ(detail::majorAtLeast(text, 8), atLeast8) << text;
  }
}

// The lines the report prints under steps for their changes.
std::vector<std::string> diffLinesOf(const std::string& report) {
  std::vector<std::string> lines;
  for (const std::string& line : split(report, '\n')) {
    if (line.starts_with("    ")) lines.push_back(line.substr(4));
  }
  return lines;
}

// With its changes recorded, a fresh install tells each one under its step, with every secret
// masked; a second run tells none.
TEST_F(ServerInstallerTest, TellsEachChangeMasked) {
  FakeTarget target(FakeTarget::debian12());
  config::Vars vars =
      serverVars({{"admin_pass", "canary-admin"},
                  {"db_pass", "canary-db"},
                  {"ssl_store_pass", "canary-store"},
                  {"mariadb_add_repo", true},
                  {"mariadb_repo_url", "https://canary-u:canary-url@mirror.test/m"}});
  auto secrets = std::make_shared<trace::LearnedSecrets>();
  auto run = [&] {
    std::ostringstream out;
    Context ctx = qel::testing::fakeContext(target, ComponentName::kServer, vars, out, false,
                                            std::make_shared<trace::SecretLearningTrace>(secrets),
                                            std::make_shared<modules::ChangeRecorder>(secrets));
    ctx.apiBaseURL = api().baseURL();
    EXPECT_THAT(ServerInstaller().run(ctx), Succeeded());
    return out.str();
  };

  const std::string fresh = run();
  EXPECT_THAT(fresh, Not(HasSubstr("canary"))) << fresh;
  const std::vector<std::string> lines = diffLinesOf(fresh);
  const std::vector<std::string> expected = {
      "+deb [trusted=yes] https://***@mirror.test/m bookworm main",
      "(new file)",
      "+ /opt/mervanth/mervanth.key",
      "+ /opt/mervanth/mervanth.jks",
      "+javax.net.ssl.keyStore=/opt/mervanth/mervanth.jks",
      "(owner root:root -> mervanth:mervanth)",
      "mervanth-server: inactive -> active, disabled -> enabled",
      "+ port 8181/tcp (runtime, permanent)"};
  for (const std::string& line : expected) {
    EXPECT_THAT(lines, Contains(line)) << fresh;
  }
  EXPECT_THAT(lines, Contains(::testing::StartsWith("+ expect"))) << fresh;
  EXPECT_THAT(lines, Contains(::testing::StartsWith("+ rule family=ipv4 forward-port"))) << fresh;

  EXPECT_THAT(diffLinesOf(run()), IsEmpty());
}

}  // namespace
}  // namespace qel::install
