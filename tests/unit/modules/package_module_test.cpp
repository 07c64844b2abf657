#include "modules/package_module.h"

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "exec/dry_run_executor.h"
#include "exec/local_executor.h"
#include "exec/quoting.h"
#include "support/error_matchers.h"
#include "support/stop_later.h"
#include "support/temp_dir.h"
#include "unit/modules/recorded_calls.h"
#include "unit/modules/recording_trace.h"
#include "util/cancel.h"
#include "util/strings.h"

namespace qel::modules {
namespace {

using namespace std::chrono_literals;
using platform::OSFamily;
using platform::PlatformInfo;
using qel::testing::Succeeded;

PlatformInfo facts(OSFamily family, std::string distribution, std::string major) {
  PlatformInfo info;
  info.osFamily = family;
  info.distribution = std::move(distribution);
  info.distributionMajorVersion = std::move(major);
  return info;
}

// Stub package managers first on PATH, each recording its calls.
class PackageModuleTest : public ::testing::Test {
 protected:
  // The recording part comes before the body, so a call is noted even when the body exits at once.
  // Writing a stub again under the same name replaces it, which lets one test change a program's
  // answer between calls.
  void stub(const std::string& program, const std::string& body) {
    dir.writeStub("bin/" + program, testing::recordCall(dir / "calls") + body);
  }
  // The body runs with $n set to the number of the call, counting from 1.
  void countingStub(const std::string& program, const std::string& body) {
    // The counter lives in a file because each call is a new process. On the first call the file
    // is missing, cat fails quietly and echo supplies 0, so n becomes 1; the next call reads 1 and
    // gets 2. Counting stubs in the same fixture share this one file.
    std::string counter = exec::shellQuote(dir / "count");
    stub(program, "n=$(( $(cat " + counter + " 2>/dev/null || echo 0) + 1 )); echo $n > " +
                      counter + "\n" + body);
  }
  std::vector<std::string> calls() const { return testing::recordedCalls(dir, "calls"); }
  // Modules made here are short-lived but share one debugger, so traces from several calls gather
  // in order. The 1 ms delay keeps retries quick; 0 ms selects the module's default wait instead.
  PackageModule module(std::chrono::milliseconds retryDelay = 1ms) const {
    return PackageModule{std::make_shared<exec::LocalExecutor>(), debug, retryDelay, nullptr};
  }

  testing::TempDir dir;
  testing::ScopedPathPrefix path{dir / "bin"};
  std::shared_ptr<testing::RecordingTrace> debug = std::make_shared<testing::RecordingTrace>();
};

TEST_F(PackageModuleTest, CommandsAndFailureNamesByFamily) {
  for (const char* program : {"zypper", "apt-get", "dnf", "yum"}) {
    stub(program, "echo boom >&2; exit 1");
  }
  struct Case {
    PlatformInfo platform;
    std::string state;
    std::string refreshCall, refreshError;
    std::string applyCall, applyError;
  };
  // The Red Hat rows use yum when the major version is exactly "7" and dnf otherwise, so "7.9" and
  // an empty version both give dnf. The state must equal "absent" in lower case to remove;
  // "Absent", "latest", "present" and an empty state install. The brackets mark argument borders
  // and show that "fire walld" is passed as one argument.
  const Case cases[] = {
      {facts(OSFamily::kSuse, "SLES", "15"), "latest", "zypper [-n] [refresh]", "zypper refresh",
       "zypper [-n] [install] [expect] [fire walld]", "zypper install"},
      {facts(OSFamily::kDebian, "Ubuntu", "22"), "absent", "apt-get [update] [--error-on=any]",
       "apt-get update", "apt-get [-y] [remove] [expect] [fire walld]", "apt-get remove"},
      {facts(OSFamily::kRedHat, "Rocky", "7"), "", "yum [-y] [makecache]", "yum makecache",
       "yum [-y] [install] [expect] [fire walld]", "yum install"},
      {facts(OSFamily::kRedHat, "CentOS", "7"), "absent", "yum [-y] [makecache]", "yum makecache",
       "yum [-y] [remove] [expect] [fire walld]", "yum remove"},
      {facts(OSFamily::kRedHat, "RedHat", "9"), "present", "dnf [-y] [makecache]", "dnf makecache",
       "dnf [-y] [install] [expect] [fire walld]", "dnf install"},
      {facts(OSFamily::kRedHat, "CentOS", "7.9"), "latest", "dnf [-y] [makecache]", "dnf makecache",
       "dnf [-y] [install] [expect] [fire walld]", "dnf install"},
      {facts(OSFamily::kRedHat, "Fedora", ""), "Absent", "dnf [-y] [makecache]", "dnf makecache",
       "dnf [-y] [install] [expect] [fire walld]", "dnf install"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refreshCall + " / " + c.applyCall);
    std::filesystem::remove(dir / "calls");

    Change refreshed = module().refresh({}, c.platform);
    // A refresh is judged by its success, so this failure makes it unchanged; the apply below
    // fails with the same output and is reported as changed.
    EXPECT_FALSE(refreshed.changed);
    EXPECT_EQ(refreshed.error.message(), c.refreshError + " failed with exit code 1: boom");

    Change applied = module().apply({}, c.platform, {"expect", "fire walld"}, c.state);
    // The verdict comes from the output, also when the command failed.
    EXPECT_TRUE(applied.changed);
    EXPECT_EQ(applied.error.message(), c.applyError + " failed with exit code 1: boom");

    EXPECT_EQ(calls(), (std::vector<std::string>{c.refreshCall, c.applyCall}));
  }
}

TEST_F(PackageModuleTest, ChangedIsReadFromThePackageManagersWords) {
  // The first call names one upgraded and one new package, the second has zeros for both, and the
  // third has no phrase about changes at all. That third call is the refresh, which counts as
  // changed because it succeeded.
  countingStub("apt-get",
               "case $n in\n"
               "1) echo 'Setting up expect (5.45)'; echo '1 upgraded, 1 newly installed';;\n"
               "2) echo '0 upgraded, 0 newly installed, 0 to remove and 7 not upgraded.';;\n"
               "*) echo 'Reading package lists...';;\n"
               "esac");
  PlatformInfo debian = facts(OSFamily::kDebian, "Debian", "12");

  Change installed = module().apply({}, debian, {"expect"}, "latest");
  EXPECT_TRUE(installed.changed);
  EXPECT_THAT(installed.error, Succeeded());
  Change again = module().apply({}, debian, {"expect"}, "latest");
  EXPECT_FALSE(again.changed);
  EXPECT_THAT(again.error, Succeeded());
  Change refreshed = module().refresh({}, debian);
  EXPECT_TRUE(refreshed.changed);
  EXPECT_THAT(refreshed.error, Succeeded());
}

TEST_F(PackageModuleTest, TracesBeforeAnyCheck) {
  PlatformInfo unknown = facts(OSFamily::kUnknown, "Plan9", "4");

  // An empty list of names succeeds before the platform can be rejected; with a name in the list
  // the same unknown family fails.
  Change empty = module().apply({}, unknown, {}, "latest");
  EXPECT_FALSE(empty.changed);
  EXPECT_THAT(empty.error, Succeeded());

  Change refreshed = module().refresh({}, unknown);
  EXPECT_FALSE(refreshed.changed);
  EXPECT_EQ(refreshed.error.message(), "unsupported OS family for package module: Unknown");
  Change applied = module().apply({}, unknown, {"a"}, "absent");
  EXPECT_FALSE(applied.changed);
  EXPECT_EQ(applied.error.message(), "unsupported OS family for package module: Unknown");
  EXPECT_TRUE(calls().empty());

  const ValueMap platform = {{"os_family", "Unknown"}, {"distribution", "Plan9"}, {"major", "4"}};
  ValueMap emptyParams = platform;
  emptyParams.emplace("names", Value::StringList{});
  emptyParams.emplace("state", "latest");
  ValueMap removeParams = platform;
  removeParams.emplace("names", Value::StringList{"a"});
  removeParams.emplace("state", "absent");
  // The three calls leave three traces, although the first had nothing to do and the others
  // failed. A refresh carries the platform alone, and an apply adds names and state.
  EXPECT_EQ(debug->modules, (std::vector<std::pair<std::string, ValueMap>>{
                                {"package-manage", emptyParams},
                                {"package-refresh", platform},
                                {"package-manage", removeParams},
                            }));
}

TEST_F(PackageModuleTest, RetriesTransientNetworkFailures) {
  // The stub's odd capitals show that phrases are matched without regard to case. The first
  // attempt fails, the second succeeds, and the error of the first is dropped.
  countingStub("dnf",
               "if [ $n -eq 1 ]; then echo 'Curl error (6): Could Not Resolve host: mirror' >&2; "
               "exit 1; fi\n"
               "echo 'Installed:'; echo '  expect-5.45'");
  Change applied = module().apply({}, facts(OSFamily::kRedHat, "Rocky", "9"), {"expect"}, "latest");
  EXPECT_TRUE(applied.changed);
  EXPECT_THAT(applied.error, Succeeded());
  EXPECT_EQ(calls().size(), 2u);
}

TEST_F(PackageModuleTest, GivesUpAfterThreeTransientFailures) {
  // The phrase is on standard output here, and the attempt number in it shows which run the final
  // error reports: the third and last. Three is the total of runs, not of repeats after the first.
  countingStub("zypper", "echo \"Connection timed out (attempt $n)\"; exit 4");
  Change refreshed = module(-1ms).refresh({}, facts(OSFamily::kSuse, "openSUSE", "15"));
  EXPECT_FALSE(refreshed.changed);
  EXPECT_EQ(refreshed.error.message(),
            "zypper refresh failed with exit code 4: Connection timed out (attempt 3)");
  EXPECT_EQ(calls().size(), 3u);
}

TEST_F(PackageModuleTest, OtherFailuresAreNotRetried) {
  // With no output there is no transient phrase to find, so one call is made, and the message
  // falls back to a fixed text after the exit code.
  stub("apt-get", "exit 100");
  Change applied = module().apply({}, facts(OSFamily::kDebian, "Debian", "12"), {"nope"}, "latest");
  EXPECT_EQ(applied.error.message(),
            "apt-get install failed with exit code 100: "
            "package manager returned no diagnostic output");
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(PackageModuleTest, CancellationEndsTheDefaultWaitEarly) {
  // The failure is transient, so the module would run dnf again after its wait. The token stops at
  // about 100 ms, during that wait, and ends it.
  stub("dnf", "echo 'Temporary failure in name resolution'; exit 1");
  qel::testing::StopLater source(100ms);

  auto started = std::chrono::steady_clock::now();
  exec::Outcome run =
      module(0ms).run(source.token(), "dnf makecache", exec::cmd("dnf", "makecache"));
  auto elapsed = std::chrono::steady_clock::now() - started;

  EXPECT_TRUE(run.error.is(kCancelled));
  EXPECT_EQ(run.error.message(), kCancelled.message());
  // The result of the finished run is kept beside the cancellation error, so its exit code and
  // output aren't lost.
  EXPECT_EQ(run.result.exitCode, 1);
  EXPECT_EQ(run.result.standardOutput, "Temporary failure in name resolution\n");
  EXPECT_LT(elapsed, 1500ms);
  EXPECT_EQ(calls().size(), 1u);
}

// The refresh is only described; installs and removals ask each family's simulation, for real, and
// are changed unless it has nothing to do. A failed simulation fails nothing.
TEST_F(PackageModuleTest, DryRunAsksTheSimulationAndDescribesTheRefresh) {
  // Three ways for a simulation to end: apt-get succeeds with nothing to do, dnf aborts with exit
  // code 1, and zypper doesn't know the package. The last two count as changed.
  stub("apt-get", "echo '0 upgraded, 0 newly installed, 0 to remove and 3 not upgraded.'");
  stub("dnf", "echo 'Operation aborted.'; exit 1");
  stub("zypper", "echo \"No provider of 'mervanth-server' found.\"; exit 104");
  // The fixture's helper runs commands directly, so the module is built by hand around a dry-run
  // executor that still holds the real one for the simulations.
  PackageModule packages{
      std::make_shared<exec::DryRunExecutor>(std::make_shared<exec::LocalExecutor>()), nullptr, 1ms,
      nullptr};
  struct Case {
    PlatformInfo platform;
    std::string state;
    std::string call;
    bool changed;
  };
  const Case cases[] = {
      {facts(OSFamily::kDebian, "Debian", "12"), "latest",
       "apt-get [-s] [install] [mervanth-server]", false},
      {facts(OSFamily::kRedHat, "AlmaLinux", "9"), "latest",
       "dnf [--assumeno] [install] [mervanth-server]", true},
      {facts(OSFamily::kRedHat, "CentOS", "7"), "absent",
       "yum [--assumeno] [remove] [mervanth-server]", true},
      {facts(OSFamily::kSuse, "SLES", "15"), "latest",
       "zypper [-n] [install] [--dry-run] [mervanth-server]", true},
  };
  stub("yum", "echo 'Operation aborted.'; exit 1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    std::filesystem::remove(dir / "calls");
    // The calls file was just removed, so the check below for a single call also proves that this
    // refresh ran no program.
    EXPECT_TRUE(packages.refresh({}, c.platform).changed);
    Change applied = packages.apply({}, c.platform, {"mervanth-server"}, c.state);
    EXPECT_EQ(applied.changed, c.changed);
    EXPECT_THAT(applied.error, Succeeded());
    EXPECT_EQ(calls(), std::vector<std::string>{c.call});
  }
}

// A pinned install names the version in each family's own form, and a downgrade asks for it in
// that family's way.
TEST_F(PackageModuleTest, PinnedInstallByFamily) {
  for (const char* program : {"zypper", "apt-get", "dnf", "yum"}) stub(program, "echo done");
  struct Case {
    PlatformInfo platform;
    bool downgrade;
    std::string call;
  };
  // Debian and SUSE join name and version with an equals sign and add an option for a downgrade,
  // --allow-downgrades or --oldpackage. The Red Hat tools join them with a hyphen and switch to
  // the downgrade subcommand. The version is 1.2-1 throughout, so the form follows from the
  // downgrade flag and not from a comparison of versions.
  const Case cases[] = {
      {facts(OSFamily::kDebian, "Debian", "12"), false,
       "apt-get [-y] [install] [mervanth-node=1.2-1]"},
      {facts(OSFamily::kDebian, "Debian", "12"), true,
       "apt-get [-y] [install] [--allow-downgrades] [mervanth-node=1.2-1]"},
      {facts(OSFamily::kRedHat, "Rocky", "9"), false, "dnf [-y] [install] [mervanth-node-1.2-1]"},
      {facts(OSFamily::kRedHat, "Rocky", "9"), true, "dnf [-y] [downgrade] [mervanth-node-1.2-1]"},
      {facts(OSFamily::kRedHat, "CentOS", "7"), true, "yum [-y] [downgrade] [mervanth-node-1.2-1]"},
      {facts(OSFamily::kSuse, "SLES", "15"), false, "zypper [-n] [install] [mervanth-node=1.2-1]"},
      {facts(OSFamily::kSuse, "SLES", "15"), true,
       "zypper [-n] [install] [--oldpackage] [mervanth-node=1.2-1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    std::filesystem::remove(dir / "calls");
    Change installed = module().installVersion(
        {}, c.platform,
        {.name = "mervanth-node", .version = "1.2-1", .installed = {}, .downgrade = c.downgrade});
    EXPECT_THAT(installed.error, Succeeded());
    EXPECT_TRUE(installed.changed);
    EXPECT_EQ(calls(), std::vector<std::string>{c.call});
  }
}

TEST_F(PackageModuleTest, InstalledVersionByFamily) {
  struct Case {
    PlatformInfo platform;
    std::string program, answer;
    std::optional<std::string> version;
    std::string call;
  };
  // For Debian the query returns a status word before the version: "installed 1.2-1" yields 1.2-1,
  // but "config-files 1.2-1" yields nothing although a version is present. A package the database
  // does not know makes the query exit with 1, which is an answer of no version, not an error.
  const Case cases[] = {
      {facts(OSFamily::kDebian, "Debian", "12"), "dpkg-query", "echo 'installed 1.2-1'", "1.2-1",
       "dpkg-query [--show] [--showformat=${db:Status-Status} ${Version}] [mervanth-node]"},
      // Removed, its configuration kept.
      {facts(OSFamily::kDebian, "Debian", "12"), "dpkg-query", "echo 'config-files 1.2-1'",
       std::nullopt,
       "dpkg-query [--show] [--showformat=${db:Status-Status} ${Version}] [mervanth-node]"},
      {facts(OSFamily::kDebian, "Debian", "12"), "dpkg-query",
       "echo 'dpkg-query: no packages found matching mervanth-node' >&2; exit 1", std::nullopt,
       "dpkg-query [--show] [--showformat=${db:Status-Status} ${Version}] [mervanth-node]"},
      {facts(OSFamily::kRedHat, "Rocky", "9"), "rpm", "echo '1.2-1'", "1.2-1",
       "rpm [-q] [--queryformat] [%{VERSION}-%{RELEASE}] [mervanth-node]"},
      {facts(OSFamily::kSuse, "SLES", "15"), "rpm",
       "echo 'package mervanth-node is not installed'; exit 1", std::nullopt,
       "rpm [-q] [--queryformat] [%{VERSION}-%{RELEASE}] [mervanth-node]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::filesystem::remove(dir / "calls");
    stub(c.program, c.answer);
    Expected<std::optional<std::string>> version =
        module().installedVersion({}, c.platform, "mervanth-node");
    ASSERT_THAT(version, Succeeded());
    EXPECT_EQ(*version, c.version);
    EXPECT_EQ(calls(), std::vector<std::string>{c.call});
  }
  // Exit code 2 with a broken database is a real error. Reading it as not installed would hide
  // that the installed version is unknown.
  stub("rpm", "echo 'rpm: database broken' >&2; exit 2");
  Expected<std::optional<std::string>> broken =
      module().installedVersion({}, facts(OSFamily::kRedHat, "Rocky", "9"), "mervanth-node");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "rpm -q failed with exit code 2: rpm: database broken");
}

// dpkg's ordering is asked of the target's dpkg (this machine's, here); rpm's needs no program.
TEST(PackageOrderTest, OlderByEachFamilysOrdering) {
  // This test uses no fixture, so PATH has no stubs in front and the system's own dpkg answers.
  PackageModule packages{std::make_shared<exec::LocalExecutor>(), nullptr, 1ms, nullptr};
  // Parts compare as numbers, so 1.10 is newer than 1.9 although it sorts first as text. A tilde
  // sorts before the end of the version, which makes 1.2~rc1 older than 1.2, and an epoch
  // outweighs what follows it, so 1:0.1 is newer than 9.9. Equal versions are not older.
  const struct {
    OSFamily family;
    const char* version;
    const char* than;
    bool older;
  } cases[] = {
      {OSFamily::kDebian, "1.0-1", "1.2-1", true},
      {OSFamily::kDebian, "1.2-1", "1.2-1", false},
      {OSFamily::kDebian, "1.10-1", "1.9-1", false},
      {OSFamily::kDebian, "1.2~rc1-1", "1.2-1", true},
      {OSFamily::kDebian, "1:0.1-1", "9.9-1", false},
      {OSFamily::kRedHat, "1.0-1", "1.2-1", true},
      {OSFamily::kRedHat, "1.2-1", "1.2-1", false},
      {OSFamily::kSuse, "1.9-1", "1.10-1", true},
  };
  for (const auto& c : cases) {
    Expected<bool> older = packages.isOlder({}, facts(c.family, "", "9"), c.version, c.than);
    ASSERT_THAT(older, Succeeded());
    EXPECT_EQ(*older, c.older) << c.version << " < " << c.than;
  }
}

// Each output is judged by the phrases of the family whose package manager prints it.
TEST(PackageVerdictTest, UnchangedPhrasesInEitherStreamAnyCase) {
  const struct {
    OSFamily family;
    const char* out;
    const char* err;
    bool changed;
  } cases[] = {
      {OSFamily::kDebian, "0 upgraded, 0 newly installed, 0 to remove and 3 not upgraded.\n", "",
       false},
      {OSFamily::kRedHat, "Dependencies resolved.\nNothing to do.\nComplete!\n", "", false},
      {OSFamily::kRedHat, "Package expect-5.45 is already installed.\n", "", false},
      {OSFamily::kRedHat, "", "Error: No match for argument: nope\n", false},
      {OSFamily::kRedHat, "", "nothing provides libfoo needed by bar", false},
      {OSFamily::kRedHat, "No packages marked for removal.\n", "", false},
      {OSFamily::kRedHat, "Installed:\n  expect-5.45\n", "", true},
      // One package of the command was there already, the other was installed.
      {OSFamily::kRedHat,
       "Package firewalld-1.0-1.noarch is already installed.\nInstalled:\n  expect-1.0-1.noarch\n",
       "", true},
      {OSFamily::kSuse,
       "'firewalld' is already installed.\n(1/1) Installing: expect-1.0-1.noarch [..done]\n", "",
       true},
      {OSFamily::kDebian, "2 upgraded, 1 newly installed, 0 to remove and 0 not upgraded.\n", "",
       true},
      {OSFamily::kDebian,
       "1 upgraded, 0 newly installed, 0 to remove and 0 not upgraded.\nSetting up mervanth-node "
       "(1.1-1) ...\n",
       "", true},
      // dnf's install of a package that has an upgrade.
      {OSFamily::kRedHat,
       "Package mervanth-node-1.0-1.noarch is already installed.\nDependencies resolved.\n"
       "Upgrading:\n mervanth-node  noarch  1.1-1  product  5 k\nUpgraded:\n  "
       "mervanth-node-1.1-1.noarch\nComplete!\n",
       "", true},
      {OSFamily::kRedHat, "Downgraded:\n  mervanth-node-1.0-1.noarch\nComplete!\n", "", true},
      {OSFamily::kDebian,
       "0 upgraded, 0 newly installed, 1 downgraded, 0 to remove and 0 not upgraded.\nSetting up "
       "mervanth-node (1.0-1) ...\n",
       "", true},
      {OSFamily::kDebian, "", "", true},
      {OSFamily::kRedHat, "", "", true},
      {OSFamily::kSuse, "", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::packageCommandChanged(exec::Result{c.out, c.err, 0},
                                            platform::familyTraits(c.family)->phrases),
              c.changed)
        << c.out << c.err;
  }
}

TEST(PackageVerdictTest, TransientPhrasesInOutputOrError) {
  // The first argument holds output, error output and exit code; the second is the error of the
  // run. The phrase is found in whichever of them holds it, so a failure with an empty result is
  // recognised too.
  EXPECT_TRUE(detail::transientPackageError({"", "TLS connect error: reset", 1}, Error()));
  EXPECT_TRUE(detail::transientPackageError({}, Error("dnf failed: Timeout was reached")));
  EXPECT_TRUE(detail::transientPackageError({"Connection reset by peer", "", 1}, Error()));
  EXPECT_FALSE(detail::transientPackageError({"E: Unable to locate package", "", 100}, Error()));
}

// A package the manager does not know yet comes from a repository that the run would add first.
TEST(PackageVerdictTest, SimulationIsUnchangedOnlyWithNothingToDo) {
  const struct {
    OSFamily family;
    const char* out;
    bool changed;
  } cases[] = {
      {OSFamily::kDebian, "0 upgraded, 0 newly installed, 0 to remove and 3 not upgraded.\n",
       false},
      {OSFamily::kDebian,
       "Package 'expect' is not installed, so not removed\n0 upgraded, 0 newly installed, 0 to "
       "remove and 0 not upgraded.\n",
       false},
      {OSFamily::kRedHat, "Dependencies resolved.\nNothing to do.\nComplete!\n", false},
      {OSFamily::kRedHat, "No match for argument: x\nNo packages marked for removal.\n", false},
      {OSFamily::kSuse, "'expect' is already installed.\nNothing to do.\n", false},
      {OSFamily::kDebian,
       "Inst expect (5.45.4-2 Debian:12/stable [amd64])\n1 upgraded, 1 newly installed\n", true},
      {OSFamily::kRedHat, "Installing:\n expect\nOperation aborted.\n", true},
      {OSFamily::kDebian, "E: Unable to locate package mervanth-server\n", true},
      {OSFamily::kRedHat, "No match for argument: mervanth-server\nError: Unable to find a match\n",
       true},
      {OSFamily::kSuse, "No provider of 'mervanth-server' found.\n", true},
      {OSFamily::kDebian,
       "Inst mervanth-node [1.1-1] (1.0-1 localhost [all])\n0 upgraded, 0 newly installed, 1 "
       "downgraded, 0 to remove and 0 not upgraded.\n",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::simulationChanged({c.out, "", 0}, platform::familyTraits(c.family)->phrases),
              c.changed)
        << c.out;
  }
}

// Whole outputs of each family's package managers, judged by that family's phrases alone: a phrase
// missing from the row of a family whose package manager prints it turns one of these verdicts.
TEST(PackageVerdictTest, EachFamilyJudgesWhatItsPackageManagerPrints) {
  const struct {
    const char* name;
    OSFamily family;
    bool simulated;
    const char* out;
    const char* err;
    bool changed;
  } cases[] = {
      {"apt-get, both installed", OSFamily::kDebian, false,
       "Reading package lists...\nexpect is already the newest version (5.45.4-2+b1).\n"
       "firewalld is already the newest version (1.3.3-1~deb12u1).\n"
       "0 upgraded, 0 newly installed, 0 to remove and 0 not upgraded.\n",
       "", false},
      {"apt-get without upgrades, one installed", OSFamily::kDebian, false,
       "Skipping expect, it is already installed and upgrade is not set.\n"
       "The following NEW packages will be installed:\n  firewalld\n"
       "0 upgraded, 1 newly installed, 0 to remove and 0 not upgraded.\n"
       "Setting up firewalld (1.3.3-1~deb12u1) ...\n",
       "", true},
      {"apt-get, removal of what is not installed", OSFamily::kDebian, false,
       "Package 'expect' is not installed, so not removed\n"
       "0 upgraded, 0 newly installed, 0 to remove and 0 not upgraded.\n",
       "", false},
      {"apt-get -s, both installed", OSFamily::kDebian, true,
       "NOTE: This is only a simulation!\n"
       "0 upgraded, 0 newly installed, 0 to remove and 0 not upgraded.\n",
       "", false},
      {"dnf, installed already", OSFamily::kRedHat, false,
       "Package expect-5.45.4-16.el9.x86_64 is already installed.\nDependencies resolved.\n"
       "Nothing to do.\nComplete!\n",
       "", false},
      {"dnf, one installed", OSFamily::kRedHat, false,
       "Package firewalld-1.3.4-1.el9.noarch is already installed.\nDependencies resolved.\n"
       "Installing:\n expect  x86_64  5.45.4-16.el9  appstream  242 k\n\nRunning transaction\n"
       "  Installing       : expect-5.45.4-16.el9.x86_64   1/1 \n\nInstalled:\n"
       "  expect-5.45.4-16.el9.x86_64\n\nComplete!\n",
       "", true},
      {"dnf, removal of what is not installed", OSFamily::kRedHat, false,
       "No match for argument: expect\n",
       "No packages marked for removal.\nDependencies resolved.\nNothing to do.\nComplete!\n",
       false},
      {"dnf, a dependency nothing provides", OSFamily::kRedHat, false, "",
       "Error: \n Problem: conflicting requests\n  - nothing provides libfoo.so.1()(64bit) needed "
       "by mervanth-server-2.1.0-1.x86_64\n",
       false},
      {"dnf 5, one installed", OSFamily::kRedHat, false,
       "Package \"firewalld-2.2.1-1.fc41.noarch\" is already installed.\n\nInstalling:\n"
       " expect  x86_64  5.45.4-23.fc41  fedora  250.0 KiB\n\nTransaction Summary:\n"
       " Installing:         1 package\n\n[2/2] Installing expect-0:5.45.4-23.fc41.x86_64\n"
       "Complete!\n",
       "", true},
      {"yum, installed already", OSFamily::kRedHat, false,
       "Package expect-5.45-14.el7_1.x86_64 already installed and latest version\nNothing to do\n",
       "", false},
      {"yum, one installed", OSFamily::kRedHat, false,
       "Package firewalld-0.6.3-13.el7_9.noarch already installed and latest version\n"
       "Resolving Dependencies\n  Installing : expect-5.45-14.el7_1.x86_64   1/1 \n\n"
       "Installed:\n  expect.x86_64 0:5.45-14.el7_1\n\nComplete!\n",
       "", true},
      {"yum, one upgraded beside one installed already", OSFamily::kRedHat, false,
       "Package expect-5.45-14.el7_1.x86_64 already installed and latest version\n"
       "Resolving Dependencies\n  Updating   : firewalld-0.6.3-13.el7_9.noarch   1/2 \n"
       "  Cleanup    : firewalld-0.6.3-12.el7.noarch   2/2 \n\n"
       "Updated:\n  firewalld.noarch 0:0.6.3-13.el7_9\n\nComplete!\n",
       "", true},
      {"yum, removal of what is not installed", OSFamily::kRedHat, false,
       "No Match for argument: expect\nNo Packages marked for removal\n", "", false},
      {"dnf --assumeno of a package no repository has yet", OSFamily::kRedHat, true,
       "No match for argument: mervanth-server\n",
       "Error: Unable to find a match: mervanth-server\n", true},
      {"zypper, installed already", OSFamily::kSuse, false,
       "Loading repository data...\nReading installed packages...\n'expect' is already "
       "installed.\nNo update candidate for 'expect-5.45.4-1.1.x86_64'. The highest available "
       "version is already installed.\nResolving package dependencies...\n\nNothing to do.\n",
       "", false},
      {"zypper, one installed", OSFamily::kSuse, false,
       "'firewalld' is already installed.\nResolving package dependencies...\n\n"
       "The following NEW package is going to be installed:\n  expect\n\n"
       "1 new package to install.\n(1/1) Installing: expect-5.45.4-1.1.x86_64 ....[done]\n",
       "", true},
      {"zypper, a dependency nothing provides", OSFamily::kSuse, false,
       "Resolving package dependencies...\n",
       "Problem: nothing provides 'libfoo.so.1()(64bit)' needed by the to be installed "
       "mervanth-server-2.1.0-1.x86_64\n",
       false},
      {"zypper --dry-run, one installed", OSFamily::kSuse, true,
       "'firewalld' is already installed.\n\nThe following NEW package is going to be "
       "installed:\n  expect\n\n1 new package to install.\n",
       "", true},
  };
  for (const auto& c : cases) {
    const platform::PackageManagerPhrases& phrases = platform::familyTraits(c.family)->phrases;
    const exec::Result result{c.out, c.err, 0};
    EXPECT_EQ(c.simulated ? detail::simulationChanged(result, phrases)
                          : detail::packageCommandChanged(result, phrases),
              c.changed)
        << c.name;
  }
}

// apt-get names the version an upgrade or a downgrade replaces in brackets.
TEST(PackageChangesTest, AptNamesTheReplacedVersion) {
  // The first line is a downgrade, with 1.1-1 in brackets as the version replaced and 1.0-1 in
  // parentheses as the new one. The second has no version in brackets after the name, so its
  // previous version stays empty.
  std::vector<PackageChange> changes = detail::packageChanges(
      "Inst mervanth-node [1.1-1] (1.0-1 localhost [all])\nInst expect (5.45.4-2 Debian:12 "
      "[all])\n");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].previousVersion, "1.1-1");
  EXPECT_EQ(changes[0].version, "1.0-1");
  EXPECT_EQ(changes[1].previousVersion, "");
}

// What each family's transaction or simulation says it installs or removes, as the record names it.
TEST(PackageChangesTest, NamesWhatTheTransactionNames) {
  // Folds the list into one comparable string: a new tcl8.6 gives "+ tcl8.6 8.6.13+dfsg-2;", a
  // removal starts with a minus, and a change with no version leaves out the blank as well.
  auto text = [](const std::vector<PackageChange>& changes) {
    std::string lines;
    for (const PackageChange& c : changes) {
      lines +=
          (c.removed ? "- " : "+ ") + c.name + (c.version.empty() ? "" : " " + c.version) + ";";
    }
    return lines;
  };
  // Text that repeats or surrounds a change adds nothing: the Conf line, the trigger line and the
  // second mention of expect after Unpacking. In the dnf table the headings give the direction,
  // the first column the name and the third the version, with its epoch kept, so tcl gives
  // 1:8.6.10-7. The zypper list puts several names on a line and has no versions.
  const struct {
    const char* name;
    const char* output;
    const char* changes;
  } cases[] = {
      {"apt-get simulation",
       "NOTE: This is only a simulation!\nInst tcl8.6 (8.6.13+dfsg-2 Debian:12.5/stable [amd64])\n"
       "Inst libssl3 [3.0.11-1~deb12u1] (3.0.11-1~deb12u2 Debian:12.5/stable [amd64])\n"
       "Conf tcl8.6 (8.6.13+dfsg-2 Debian:12.5/stable [amd64])\n",
       "+ tcl8.6 8.6.13+dfsg-2;+ libssl3 3.0.11-1~deb12u2;"},
      {"apt-get transaction",
       "Unpacking expect (5.45.4-2+b1) ...\nSetting up expect (5.45.4-2+b1) ...\n"
       "Processing triggers for man-db (2.11.2-2) ...\n",
       "+ expect 5.45.4-2+b1;"},
      {"apt-get removal", "Remv expect [5.45.4-2+b1]\nRemoving firewalld (1.3.3-1) ...\n",
       "- expect 5.45.4-2+b1;- firewalld 1.3.3-1;"},
      {"dnf table",
       "Dependencies resolved.\n=====\n Package   Architecture  Version     Repository   Size\n"
       "=====\nInstalling:\n expect    x86_64        5.45.4-2    qel-test     20 k\n"
       "Installing dependencies:\n tcl       x86_64        1:8.6.10-7  qel-test    1.1 M\n\n"
       "Transaction Summary\n=====\nInstall  2 Packages\n\nOperation aborted.\n",
       "+ expect 5.45.4-2;+ tcl 1:8.6.10-7;"},
      {"dnf removal", "Removing:\n expect  x86_64  5.45.4-2  @System  50 k\n\nComplete!\n",
       "- expect 5.45.4-2;"},
      {"zypper list",
       "The following 2 NEW packages are going to be installed:\n  expect tcl\n\n"
       "The following package is going to be REMOVED:\n  old-tool\n\n2 new packages to install.\n",
       "+ expect;+ tcl;- old-tool;"},
      {"nothing to do", "0 upgraded, 0 newly installed, 0 to remove and 3 not upgraded.\n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(detail::packageChanges(c.output)), c.changes) << c.name;
  }
}

// A recorded install names what the package manager named, or what was asked for when it named
// nothing it knows how to read; an install that changes nothing, or fails, records nothing.
TEST_F(PackageModuleTest, RecordsThePackagesInstalled) {
  stub("apt-get", "echo 'Setting up mervanth-server (2.1.0-1) ...'");
  stub("zypper", "echo 'Installing: mervanth-server [done]'");
  PackageModule packages = module();
  // One module is kept for the whole test because the recorder hangs on it. Taking the record also
  // empties it, so a later check sees just what the latest call added.
  packages.changes = std::make_shared<ChangeRecorder>(std::make_shared<trace::LearnedSecrets>());
  ASSERT_TRUE(
      packages.apply({}, facts(OSFamily::kDebian, "Debian", "12"), {"mervanth-server"}, "latest")
          .changed);
  std::vector<PackageChange> recorded = packages.changes->take().packages;
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].version, "2.1.0-1");
  // The zypper text is not in a form that can be read for packages, so the record falls back to
  // the requested name with an empty version.
  ASSERT_TRUE(
      packages.apply({}, facts(OSFamily::kSuse, "SLES", "15"), {"mervanth-server"}, "latest")
          .changed);
  recorded = packages.changes->take().packages;
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].name, "mervanth-server");
  EXPECT_EQ(recorded[0].version, "");

  stub("apt-get",
       "echo 'mervanth-server is already the newest version (2.1.0-1).'; echo "
       "'0 upgraded, 0 newly installed, 0 to remove and 0 not upgraded.'");
  EXPECT_FALSE(
      packages.apply({}, facts(OSFamily::kDebian, "Debian", "12"), {"mervanth-server"}, "latest")
          .changed);
  EXPECT_TRUE(packages.changes->take().empty());

  stub("apt-get",
       "echo 'E: Failed to fetch http://repo.example.test/pool/m.deb  Connection refused' >&2; "
       "exit 100");
  EXPECT_TRUE(
      packages.apply({}, facts(OSFamily::kDebian, "Debian", "12"), {"mervanth-server"}, "latest")
          .error);
  EXPECT_TRUE(packages.changes->take().empty()) << "a failed install shows no package as added";
}

}  // namespace
}  // namespace qel::modules
