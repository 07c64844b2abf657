// The built program run as an operator runs it, from the build folder that holds it, its defaults
// and the default deployment.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/platform_facts.h"
#include "support/error_matchers.h"
#include "support/expected_reports.h"
#include "support/program_run.h"
#include "support/report_lines.h"
#include "support/secret_audit.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace qel {
namespace {

using qel::testing::processRunning;
using qel::testing::ProgramRun;
using qel::testing::readFile;
using qel::testing::recapOf;
using qel::testing::reportOf;
using qel::testing::runProgram;
using qel::testing::stepLines;
using qel::testing::Succeeded;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kProgram = QEL_BINARY_DIR "/qel-installer";

const std::string kUsage =
    "Usage of qel-installer:\n"
    "  -accept-new-host-keys\n    \tcheck the host keys and add the new ones without asking\n"
    "  -ask-elevate-password\n    \task once at the terminal for the sudo password of the "
    "elevated targets that have none\n"
    "  -check-host-keys\n    \tshow the selected targets' host keys before the run and add the "
    "new ones once confirmed at the terminal\n"
    "  -debug\n    \tprint detailed execution diagnostics\n"
    "  -deployment string\n    \tpath to deployment configuration\n"
    "  -detailed-exitcode\n    \texit with status 2 when the run succeeded and changed something\n"
    "  -diff\n    \tshow what each step changes or would change, secrets masked\n"
    "  -dry-run\n    \tprint planned actions without applying changes\n"
    "  -events string\n    \twrite the run's events to this file as JSON Lines\n"
    "  -from-events string\n    \trender the -html page from these events files, comma-separated, "
    "without running anything\n"
    "  -html string\n    \twrite a self-contained HTML page of the run to this file when the run "
    "ends\n"
    "  -inventory string\n    \tread more targets from these Ansible inventories, "
    "comma-separated\n"
    "  -junit string\n    \twrite a JUnit XML report to this file when the run ends\n"
    "  -limit string\n    \trun only the targets these names or shell patterns select, "
    "comma-separated, or @FILE with one a line\n"
    "  -metrics string\n    \twrite the run's figures to this file for the Prometheus textfile "
    "collector, last\n"
    "  -retry string\n    \trun only the targets that the run recorded in this events file left "
    "to do\n"
    "  -stop-grace duration\n    \thow long a stopped run waits for its running commands before "
    "it kills them (default 60s)\n"
    "  -version\n    \tprint version and exit\n";

ProgramRun runProgram(const std::vector<std::string>& arguments) {
  return runProgram(kProgram, arguments);
}

// The text between the quotes of the generated version header.
std::string versionInHeader(const std::string& header) {
  std::string text = readFile(header);
  std::size_t start = text.find('"');
  std::size_t end = text.rfind('"');
  if (start == std::string::npos || end <= start) return "";
  return text.substr(start + 1, end - start - 1);
}

TEST(ProgramTest, CommandLineCases) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  auto parseFailure = [](const std::string& message) {
    return message + "\n" + kUsage + "qel-installer: " + message + "\n";
  };
  const Case cases[] = {
      {{"-x"}, 1, parseFailure("flag provided but not defined: -x")},
      {{"--dry-run", "--nope=1"}, 1, parseFailure("flag provided but not defined: -nope")},
      {{"-deployment"}, 1, parseFailure("flag needs an argument: -deployment")},
      {{"-debug=maybe"},
       1,
       parseFailure("invalid boolean value \"maybe\" for -debug: parse error")},
      {{"-dry-run="}, 1, parseFailure("invalid boolean value \"\" for -dry-run: parse error")},
      {{"---debug"}, 1, parseFailure("bad flag syntax: ---debug")},
      {{"-stop-grace", "soon"},
       1,
       parseFailure("invalid value \"soon\" for -stop-grace: invalid duration \"soon\"")},
      {{"-stop-grace=-1s"},
       1,
       parseFailure("invalid value \"-1s\" for -stop-grace: invalid duration \"-1s\"")},
      {{"-stop-grace", "1m30s", "-version"}, 0, ""},
      {{"-=x"}, 1, parseFailure("bad flag syntax: -=x")},
      {{"-h"}, 1, kUsage + "qel-installer: flag: help requested\n"},
      {{"-help"}, 1, kUsage + "qel-installer: flag: help requested\n"},
      {{"--help"}, 1, kUsage + "qel-installer: flag: help requested\n"},
      {{"-version", "extra"}, 1, "qel-installer: unexpected arguments: [extra]\n"},
      {{"--", "-debug"}, 1, "qel-installer: unexpected arguments: [-debug]\n"},
      {{"-debug", "-", "x"}, 1, "qel-installer: unexpected arguments: [- x]\n"},
      {{"-version", "-dry-run"}, 0, ""},
      {{"--version=True", "-debug=0"}, 0, ""},
      // The value after a text option is taken even when it starts with a dash.
      {{"-version=F", "-deployment", "-nonexistent.yml"},
       1,
       "qel-installer: open -nonexistent.yml: file does not exist\n"},
  };
  for (const Case& c : cases) {
    std::string shown = ::testing::PrintToString(c.arguments);
    ProgramRun run = runProgram(c.arguments);
    EXPECT_EQ(run.status, c.status) << shown;
    EXPECT_EQ(run.err, c.err) << shown;
    if (c.status == 0) {
      EXPECT_EQ(run.out, versionInHeader(QEL_BINARY_DIR "/generated/qel_version.h") + "\n")
          << shown;
    }
  }
}

// The version text, also the Debian package's version, so it starts with a digit: git describe of
// the checkout without the "v" of a tag; before the first tag the project's version with the
// commit count and hash in describe's form; without git the project's version alone.
TEST(ProgramTest, VersionTextComesFromTheCheckoutOrTheProjectVersion) {
  testing::TempDir dir;
  const std::string checkout = dir / "checkout";
  std::filesystem::create_directories(checkout);
  auto generate = [&](std::vector<std::string> settings) {
    settings.insert(settings.end(), {"-DSOURCE_DIR=" + checkout, "-DOUTPUT=" + (dir / "v.h"), "-P",
                                     QEL_SOURCE_DIR "/cmake/version.cmake"});
    ProgramRun run = runProgram("cmake", settings);
    EXPECT_EQ(run.status, 0) << run.err;
    return versionInHeader(dir / "v.h");
  };
  auto git = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(),
                     {"-c", "user.name=qel", "-c", "user.email=qel@localhost", "-C", checkout});
    ProgramRun run = runProgram("git", arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string out = run.out;
    while (out.ends_with('\n')) out.pop_back();
    return out;
  };
  EXPECT_EQ(generate({"-DFALLBACK_VERSION=9.8.7"}), "9.8.7");

  git({"init", "-q"});
  dir.write("checkout/CMakeLists.txt", "project(sample VERSION 3.4.5 LANGUAGES CXX)\n");
  git({"add", "CMakeLists.txt"});
  git({"commit", "-q", "-m", "first"});
  const std::string first = git({"rev-parse", "--short", "HEAD"});
  EXPECT_EQ(generate({"-DFALLBACK_VERSION=9.8.7"}), "9.8.7-1-g" + first);
  // Without FALLBACK_VERSION the project's version comes from its CMakeLists.txt, and without
  // OUTPUT the text is printed.
  ProgramRun printed = runProgram(
      "cmake", {"-DSOURCE_DIR=" + checkout, "-P", QEL_SOURCE_DIR "/cmake/version.cmake"});
  EXPECT_EQ(printed.out, "3.4.5-1-g" + first + "\n") << printed.err;

  git({"tag", "v2.0"});
  EXPECT_EQ(generate({}), "2.0");
  dir.write("checkout/CMakeLists.txt", "project(sample VERSION 3.4.6 LANGUAGES CXX)\n");
  EXPECT_EQ(generate({}), "2.0-dirty");
  git({"commit", "-q", "-a", "-m", "second"});
  EXPECT_EQ(generate({}), "2.0-1-g" + git({"rev-parse", "--short", "HEAD"}));
}

std::vector<std::string> listing(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

// On this machine, where neither the Server nor firewalld is installed, a dry run finds every
// change a real run would make but the first-time configuration and the keystore path edits,
// which need the files of the package it does not install.
std::string expectedDefaultReport() {
  platform::PlatformInfo facts = platform::OSReleasePlatformInfoProvider{}.platformInfo().value();
  std::string report = "\nCOMPONENT [server on localhost]\nServer FQDN: " + facts.nodename + "\n";
  return report + stepLines("localhost",
                            testing::expectedSteps(config::ComponentName::kServer, facts.osFamily,
                                                   testing::Column::kDryRunOnFreshHost));
}

// The default deployment installs the Server on this machine; a dry run reports every step and
// changes nothing. The files beside the program are found from any directory, also when the
// program is started through a symbolic link.
TEST(ProgramTest, DryRunOfTheDefaultDeployment) {
  ASSERT_FALSE(std::filesystem::exists("/opt/mervanth")) << "this host has the Server installed";
  ASSERT_FALSE(std::filesystem::exists("/usr/bin/firewall-cmd")) << "this host has firewalld";
  testing::TempDir dir;
  std::filesystem::create_symlink(kProgram, dir / "linked-installer");
  const std::string report = expectedDefaultReport();
  const std::vector<std::string> sourcesBefore = listing("/etc/apt/sources.list.d");

  struct Case {
    std::string program;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {kProgram, {"-dry-run"}},
      {kProgram, {"-deployment=", "--dry-run=true"}},
      {dir / "linked-installer", {"-dry-run"}},
  };
  for (const Case& c : cases) {
    ProgramRun run = runProgram(c.program, c.arguments, {}, "/");
    EXPECT_EQ(run.status, 0) << c.program << "\n" << run.err;
    EXPECT_EQ(run.err, "") << c.program;
    EXPECT_EQ(reportOf(run.out), report) << c.program;
    EXPECT_THAT(recapOf(run.out),
                ElementsAre("localhost updated=13 unchanged=3 failed=0 skipped=2 <t>"))
        << c.program;
  }
  EXPECT_EQ(listing("/etc/apt/sources.list.d"), sourcesBefore);
  EXPECT_FALSE(std::filesystem::exists("/opt/mervanth"));
}

// Stopping during a long step, the three ways: one Ctrl-C and a SIGTERM after it let the step's
// command finish and start nothing after it; Ctrl-C twice, or the grace running out, kills the
// command. Each way the run ends through its error path with the cancellation.
//
// The target is reached through a stand-in ssh client that runs each remote command line on this
// host, except that it answers the os-release question like a Rocky Linux 9 host. So the one write
// goes into the repository directory the test chose, and the package refresh that follows runs a
// stub package manager that takes the time the case gives it.
TEST(ProgramTest, StoppingDuringALongStep) {
  struct Case {
    const char* name;
    std::vector<int> signals;
    std::vector<std::string> options;
    int holdSeconds;
    bool commandFinishes;
  } cases[] = {
      {"Ctrl-C, then SIGTERM", {SIGINT, SIGTERM}, {}, 3, true},
      {"Ctrl-C twice", {SIGINT, SIGINT}, {}, 30, false},
      {"grace of one second", {SIGINT}, {"-stop-grace", "1s"}, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    dir.writeStub(
        "stubs/ssh",
        "echo \"$$ $PPID\" > " + (dir / "client") +
            "\n"
            "for last; do :; done\n"
            "if [ \"$last\" = \"'cat' '/etc/os-release'\" ]; then\n"
            "  printf 'ID=rocky\\nID_LIKE=\"rhel centos fedora\"\\nVERSION_ID=\"9.3\"\\n'\n"
            "  exit 0\n"
            "fi\n"
            "exec /bin/sh -c \"$last\"\n");
    dir.writeStub("stubs/dnf", fmt::format("echo $$ > {0}.tmp && mv {0}.tmp {0}\nsleep {1}\n"
                                           "touch {2}\n",
                                           dir / "started", c.holdSeconds, dir / "finished"));
    dir.write("deployment.yml",
              "targets:\n"
              "  rocky:\n"
              "    vars:\n"
              "      qeli_ssh_executable: " +
                  (dir / "stubs/ssh") +
                  "\n"
                  "      admin_pass: interrupted-admin-secret\n"
                  "      package_repos_dir: " +
                  (dir / "repos") +
                  "\n"
                  "deployments:\n"
                  "  - {targets: [rocky], components: [server]}\n");

    pid_t client = 0;
    pid_t installer = 0;
    pid_t packageManager = 0;
    std::chrono::steady_clock::time_point signalled;
    const std::string events = dir / "events.jsonl";
    std::jthread interrupter([&](std::stop_token stop) {
      auto waitFor = [&stop](const std::function<bool()>& ready) {
        while (!ready()) {
          if (stop.stop_requested()) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
      };
      if (!waitFor([&] { return std::filesystem::exists(dir / "started"); })) return;
      std::ifstream(dir / "started") >> packageManager;
      std::ifstream(dir / "client") >> client >> installer;
      kill(installer, c.signals.front());
      signalled = std::chrono::steady_clock::now();
      // A signal that repeats the first would merge with it while it is pending: the next one
      // waits for the run to tell what it waits for.
      if (!waitFor(
              [&] { return readFile(events).find("stopping: waiting") != std::string::npos; })) {
        return;
      }
      for (std::size_t i = 1; i < c.signals.size(); ++i) {
        kill(installer, c.signals[i]);
        signalled = std::chrono::steady_clock::now();
      }
    });
    std::vector<std::string> arguments = {"-deployment", dir / "deployment.yml", "-events", events};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const char* path = std::getenv("PATH");
    ProgramRun run =
        runProgram(kProgram, arguments, {{"PATH", (dir / "stubs") + ":" + (path ? path : "")}});
    auto finished = std::chrono::steady_clock::now();
    interrupter.request_stop();
    interrupter.join();

    ASSERT_NE(packageManager, 0) << "the long step never started\n" << run.out << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, EndsWith("context canceled\n"));
    // The line comes between the step's header and its verdict, which is the last step line;
    // the line on how to retry the cancelled target ends the report.
    EXPECT_THAT(
        reportOf(run.out),
        ::testing::ContainsRegex("\nSTEP \\[Refresh package metadata\\]\nstopping: waiting for "
                                 "\\[rocky\\] Refresh package metadata \\([0-9]+s\\); "
                                 "Ctrl-C again to kill\n[a-z]+: \\[rocky\\] Refresh "
                                 "package metadata\n"));
    EXPECT_THAT(
        reportOf(run.out),
        EndsWith(fmt::format("\nto retry the 1 unfinished target: qel-installer -deployment "
                             "{} -retry {}\n",
                             dir / "deployment.yml", events)));
    EXPECT_TRUE(std::filesystem::exists(dir / "repos/merVanth.repo"));
    EXPECT_EQ(std::filesystem::exists(dir / "finished"), c.commandFinishes);
    if (c.commandFinishes) {
      EXPECT_EQ(run.err, "qel-installer: context canceled\n");
      EXPECT_THAT(run.out, HasSubstr("\nupdated: [rocky] Refresh package metadata\n"));
      EXPECT_THAT(recapOf(run.out),
                  ElementsAre("rocky updated=2 unchanged=0 failed=0 skipped=0 <t> cancelled"));
    } else {
      EXPECT_LT(finished - signalled, std::chrono::seconds(2));
      EXPECT_THAT(run.err, StartsWith("qel-installer: Refresh package metadata: "));
      EXPECT_THAT(run.out, HasSubstr("\nfailed: [rocky] Refresh package metadata\n"));
      EXPECT_THAT(recapOf(run.out),
                  ElementsAre("rocky updated=1 unchanged=0 failed=1 skipped=0 <t> cancelled"));
    }
    EXPECT_FALSE(processRunning(client)) << "the ssh client is still there";
    EXPECT_FALSE(processRunning(packageManager)) << "the step's command is still there";
    testing::SecretAudit audit;
    audit.add("admin password", "interrupted-admin-secret");
    audit.check("standard output", run.out);
    audit.check("standard error", run.err);
  }
}

// A dry run with the trace of both components on this machine: every command the installers would
// run is described in the trace, the Server's key material and the Node's registration among them,
// and none shows a secret, also not one written Base64-encoded.
TEST(ProgramTest, TracedDryRunShowsNoSecret) {
  ASSERT_FALSE(std::filesystem::exists("/opt/mervanth")) << "this host has the Server installed";
  const std::string admin = R"(traced-admin-4711'"$(x)`y`;z\)";
  const std::string initial = R"(traced-initial-0815 [x] {y})";
  const std::string database = R"(traced-database-2342'q"$[x]\y)";
  testing::TempDir dir;
  const std::string text =
      fmt::format(R"(vars:
  admin_pass: "{}"
  orig_admin_pass: '{}'
  db_pass: {}
  server_fqdn: backup.example.test
targets:
  localhost:
    vars:
      qeli_connection: local
deployments:
  - targets: [localhost]
    components: [server, node]
)",
                  encodeBase64("[BASE64]" + admin), initial, encodeBase64("[BASE64]" + database));
  const std::string deployment = dir.write("deployment.yml", text);
  ProgramRun run = runProgram(kProgram, {"-debug", "-dry-run", "-deployment", deployment}, {}, "/");
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* traced : {"DEBUG command.start kind=local", "-storepass:env QEL_STORE_PASS",
                             "skipped: [localhost] Register the Node (dry-run)"}) {
    EXPECT_NE(run.out.find(traced), std::string::npos) << traced;
  }

  testing::SecretAudit audit;
  audit.add("admin password", admin);
  audit.add("initial admin password", initial);
  audit.add("database password", database);
  audit.add("store password", "plumbago");
  // Quoting for a shell or for Tcl changes the characters after them, not these.
  audit.add("admin password, unquoted part", "traced-admin-4711");
  audit.add("database password, unquoted part", "traced-database-2342");
  audit.check("standard output", run.out);
  audit.check("standard error", run.err);
  EXPECT_FALSE(std::filesystem::exists("/opt/mervanth"));
}

}  // namespace
}  // namespace qel
