/*
 * Checks how platform facts come about, from parsed os-release text up to a complete gathering.
 * The pure derivation is tested first with tables of os-release contents and host names. Gathering
 * is then driven through a fake executor that answers command lines from a map, so each test
 * starts from a healthy host and replaces single answers to provoke a fallback or an error. The
 * last test reads a real file and compares the host names with those of the machine it runs on.
 */
#include "platform/platform_facts.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "util/strings.h"

namespace qel::platform {
namespace {

using qel::testing::Succeeded;

// Pairs an os-release text with the facts expected from it; the text also labels the row in
// failure messages.
struct DistributionCase {
  const char* osRelease;
  PlatformInfo facts;  // without the host names
};

TEST(PlatformInfoFromOSReleaseTest, Distributions) {
  // The release is the code name if there is one, otherwise VERSION_ID, and the major version is
  // VERSION_ID up to its first dot: "22.04" with jammy gives jammy and 22. An empty code name
  // counts as none, so fedora gets 39, while UBUNTU_CODENAME serves for linuxmint. Spelling
  // matters: ubuntu belongs to the Debian family, Ubuntu to none. Single quotes stay in the
  // distribution name, yet 'rhel' still lands in the RedHat family.
  const DistributionCase cases[] = {
      {"ID=rocky\nID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.3\"\n",
       {"", "", OSFamily::kRedHat, "rocky", "9.3", "9"}},
      {"ID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"22.04\"\nVERSION_CODENAME=jammy\n",
       {"", "", OSFamily::kDebian, "Ubuntu", "jammy", "22"}},
      {"ID=debian\nVERSION_ID=\"12\"\nVERSION_CODENAME=bookworm\n",
       {"", "", OSFamily::kDebian, "Debian", "bookworm", "12"}},
      {"ID=\"sles\"\nVERSION_ID=\"15.5\"\n", {"", "", OSFamily::kSuse, "SLES", "15.5", "15"}},
      {"ID=\"sles_sap\"\nVERSION_ID=\"12.5\"\n",
       {"", "", OSFamily::kSuse, "sles_sap", "12.5", "12"}},
      {"ID=\"opensuse-leap\"\nID_LIKE=\"suse opensuse\"\nVERSION_ID=\"15.5\"\n",
       {"", "", OSFamily::kSuse, "openSUSE", "15.5", "15"}},
      {"ID=opensuse-tumbleweed\nVERSION_ID=\"20240101\"\n",
       {"", "", OSFamily::kSuse, "openSUSE", "20240101", "20240101"}},
      {"ID=fedora\nVERSION_CODENAME=\"\"\nVERSION_ID=39\n",
       {"", "", OSFamily::kRedHat, "fedora", "39", "39"}},
      {"ID=centos\nVERSION_ID=\"7\"\n", {"", "", OSFamily::kRedHat, "CentOS", "7", "7"}},
      {"ID=almalinux\nVERSION_ID=\"9.4\"\n", {"", "", OSFamily::kRedHat, "almalinux", "9.4", "9"}},
      {"ID=RHEL\nVERSION_ID=\"8.10\"\n", {"", "", OSFamily::kRedHat, "RedHat", "8.10", "8"}},
      {"ID=Ubuntu\nVERSION_ID=\"22.04\"\n", {"", "", OSFamily::kUnknown, "Ubuntu", "22.04", "22"}},
      {"ID='rhel'\n", {"", "", OSFamily::kRedHat, "'rhel'", "", ""}},
      {"ID=linuxmint\nID_LIKE=\"ubuntu debian\"\nUBUNTU_CODENAME=jammy\nVERSION_ID=\"21.3\"\n",
       {"", "", OSFamily::kDebian, "linuxmint", "jammy", "21"}},
      {"ID=arch\n", {"", "", OSFamily::kUnknown, "arch", "", ""}},
  };
  for (const DistributionCase& c : cases) {
    Expected<OSReleaseValues> values = parseOSReleaseContent(c.osRelease);
    ASSERT_THAT(values, Succeeded()) << c.osRelease;
    // Both host names are passed empty because only the operating system facts are compared here.
    PlatformInfo info = detail::platformInfoFromOSRelease(*values, "", "");
    EXPECT_EQ(info.osFamily, c.facts.osFamily) << c.osRelease;
    EXPECT_EQ(info.distribution, c.facts.distribution) << c.osRelease;
    EXPECT_EQ(info.distributionRelease, c.facts.distributionRelease) << c.osRelease;
    EXPECT_EQ(info.distributionMajorVersion, c.facts.distributionMajorVersion) << c.osRelease;
  }
}

TEST(PlatformInfoFromOSReleaseTest, HostNames) {
  const OSReleaseValues values{{"ID", "debian"}};
  // Without a reported short name, the host name is the full name up to its first dot: db.lan
  // gives db.
  PlatformInfo derived = detail::platformInfoFromOSRelease(values, "db.lan", "");
  EXPECT_EQ(derived.hostname, "db");
  EXPECT_EQ(derived.nodename, "db.lan");
  // A reported short name is taken as it is, even with a dot in it, and is not cut down to web1.
  PlatformInfo reported =
      detail::platformInfoFromOSRelease(values, "web1.backup.lan", "web1.backup");
  EXPECT_EQ(reported.hostname, "web1.backup");
  EXPECT_EQ(reported.nodename, "web1.backup.lan");
}

// Answers each command line from a table and keeps the lines it was asked to run.
class FakeExecutor final : public exec::Executor {
 public:
  // Keyed by the arguments joined with single spaces, so a key must match the whole command line,
  // as in "hostname -s".
  std::map<std::string, exec::Outcome> answers;
  std::vector<std::string> ran;

  exec::Outcome run(std::stop_token, const exec::Command& command) override {
    std::string line = join(command.args, " ");
    // Recorded before the lookup, so that a command without an answer shows up in ran as well.
    ran.push_back(line);
    auto answer = answers.find(line);
    // An unplanned command comes back as an execution error, not as an empty success that a test
    // could mistake for a result.
    if (answer == answers.end()) return exec::Outcome{{}, Error("unexpected command " + line)};
    return answer->second;
  }
};

// A command that ran to its end, whatever its exit code. The Error stays empty even for a nonzero
// code; it is set only when the command could not be run at all.
exec::Outcome exited(int code, std::string out, std::string err = "") {
  return exec::Outcome{exec::Result{std::move(out), std::move(err), code}, Error()};
}

constexpr const char* kUbuntu = "ID=ubuntu\nVERSION_ID=\"22.04\"\nVERSION_CODENAME=jammy\n";

// Returned by value, so each test or loop round can change the answers without affecting the next
// one.
FakeExecutor healthyHost() {
  FakeExecutor host;
  host.answers = {
      {"cat /etc/os-release", exited(0, kUbuntu)},
      {"hostname", exited(0, "  web1.backup.lan\n")},
      {"hostname -s", exited(0, "web1\n")},
  };
  return host;
}

TEST(GatherPlatformInfoTest, ReadsFactsThroughTheExecutor) {
  FakeExecutor host = healthyHost();
  Expected<PlatformInfo> info = gatherPlatformInfo({}, host);
  ASSERT_THAT(info, Succeeded());
  EXPECT_EQ(info->hostname, "web1");
  EXPECT_EQ(info->nodename, "web1.backup.lan");
  EXPECT_EQ(info->osFamily, OSFamily::kDebian);
  EXPECT_EQ(info->distribution, "Ubuntu");
  EXPECT_EQ(info->distributionRelease, "jammy");
  EXPECT_EQ(info->distributionMajorVersion, "22");
  // Fixes the order as well as the number of commands: the facts come from exactly these three.
  EXPECT_EQ(host.ran, (std::vector<std::string>{"cat /etc/os-release", "hostname", "hostname -s"}));
}

TEST(GatherPlatformInfoTest, FullNameServesWhenShortNameFails) {
  // Three ways for the short name to be unusable: a nonzero exit, whose output web1 must be
  // ignored, output that is only blanks, and a command that could not be run. In each case the
  // host name is the full web1.backup.lan, not its first label.
  const exec::Outcome failures[] = {
      exited(1, "web1\n", "hostname: invalid option -- 's'\n"),
      exited(0, " \n"),
      exec::Outcome{{}, Error("hostname: not found")},
  };
  for (const exec::Outcome& failure : failures) {
    FakeExecutor host = healthyHost();
    host.answers["hostname -s"] = failure;
    Expected<PlatformInfo> info = gatherPlatformInfo({}, host);
    ASSERT_THAT(info, Succeeded());
    EXPECT_EQ(info->hostname, "web1.backup.lan");
    EXPECT_EQ(info->nodename, "web1.backup.lan");
  }
}

TEST(GatherPlatformInfoTest, Failures) {
  const Error cannotRun("ssh: connect to host 127.0.0.1 port 2222: Connection refused");
  struct Case {
    std::string command;
    exec::Outcome answer;
    std::string error;
  };
  // A nonzero exit is reported as the command line, "failed:" and the error output with its line
  // end kept. The os-release text without an ID shows that a successful command can still end the
  // gathering.
  const Case cases[] = {
      {"cat /etc/os-release", exited(1, "", "cat: /etc/os-release: No such file or directory\n"),
       "cat /etc/os-release failed: cat: /etc/os-release: No such file or directory\n"},
      {"cat /etc/os-release", exited(0, "NAME=x\n"), "os-release does not contain ID"},
      {"hostname", exited(2, "", "hostname: permission denied\n"),
       "hostname failed: hostname: permission denied\n"},
  };
  for (const Case& c : cases) {
    FakeExecutor host = healthyHost();
    host.answers[c.command] = c.answer;
    Expected<PlatformInfo> info = gatherPlatformInfo({}, host);
    ASSERT_FALSE(info) << c.command;
    EXPECT_EQ(info.error().message(), c.error);
  }
  // When the command could not be run, the executor's error must come through unchanged, with no
  // command name put in front, so that callers can still recognise it with is().
  for (const char* command : {"cat /etc/os-release", "hostname"}) {
    FakeExecutor host = healthyHost();
    host.answers[command] = exec::Outcome{{}, cannotRun};
    Expected<PlatformInfo> info = gatherPlatformInfo({}, host);
    ASSERT_FALSE(info) << command;
    EXPECT_TRUE(info.error().is(cannotRun)) << command;
    EXPECT_EQ(info.error().message(), cannotRun.message());
    // The failing command is the last one recorded, which shows that gathering stopped there.
    EXPECT_EQ(host.ran.back(), command);
  }
}

TEST(OSReleasePlatformInfoProviderTest, LocalFacts) {
  qel::testing::TempDir dir;
  std::string path = dir.write("os-release", "ID=\"sles\"\nVERSION_ID=\"15.5\"\n");
  Expected<PlatformInfo> info = OSReleasePlatformInfoProvider{path}.platformInfo();
  ASSERT_THAT(info, Succeeded());

  // Zero-filled and one byte longer than the size passed to gethostname, so the name is terminated
  // even if it was cut off.
  std::array<char, HOST_NAME_MAX + 1> name{};
  ASSERT_EQ(gethostname(name.data(), name.size() - 1), 0);
  EXPECT_EQ(info->nodename, name.data());
  // The expected short name comes from the same helper, because the name of the test machine is
  // not known in advance.
  EXPECT_EQ(info->hostname, detail::shortHostname(name.data()));
  EXPECT_EQ(info->distribution, "SLES");

  const std::string missing = dir / "missing";
  EXPECT_EQ(OSReleasePlatformInfoProvider{missing}.platformInfo().error().message(),
            "open " + missing + ": no such file or directory");
}

}  // namespace
}  // namespace qel::platform
