// The built program with several targets at once, as an operator runs it: Ctrl-C while targets
// run side by side, and the progress line in a real terminal (a tmux pane). The targets are reached
// through the stand-in ssh client; a wrapper script holds one command of each target for a while.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/program_run.h"
#include "support/report_lines.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using qel::testing::processRunning;
using qel::testing::ProgramRun;
using qel::testing::recapOf;
using qel::testing::reportOf;
using qel::testing::runProgram;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kProgram = QEL_BINARY_DIR "/qel-installer";
const std::string kStandIn = QEL_STAND_IN_SSH;

// A dry run of the Node on the given targets, each of which holds the command that looks at the
// Node's staging directory with hold (a shell command); the rest is answered by the stand-in.
std::string writeFleet(const qel::testing::TempDir& dir, const std::vector<std::string>& targets,
                       const std::string& hold, const std::string& parallel) {
  std::string client = dir.writeStub(
      "ssh", fmt::format("case \"$*\" in */mervanth_data*) {};; esac\nexec '{}' \"$@\"\n", hold,
                         kStandIn));
  std::string text = fmt::format(
      "vars:\n  qeli_user: root\n  qeli_ssh_executable: {}\n  admin_pass: fleet-admin-secret\n"
      "  server_fqdn: server.example.test\ntargets:\n",
      client);
  for (const std::string& name : targets) text += "  " + name + ": {}\n";
  text += fmt::format("deployments:\n  - targets: [{}]\n    components: [node]\n    parallel: {}\n",
                      fmt::join(targets, ", "), parallel);
  return dir.write("deployment.yml", text);
}

std::vector<pid_t> pidsIn(const std::string& file) {
  std::ifstream in(file);
  std::vector<pid_t> pids;
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

// Ctrl-C while two targets are each in a long command: both commands run to their end, and nothing
// starts after them: not the next command of their step, which fails with the cancellation, nor
// the third target. The line on what the stop waits for comes at once, before the targets' blocks.
TEST(FleetProgramTest, InterruptLetsEveryRunningTargetFinishItsCommand) {
  qel::testing::TempDir dir;
  // Each held command notes its own pid and the installer's, and notes its end two seconds later.
  std::string deployment =
      writeFleet(dir, {"one", "two", "three"},
                 fmt::format("echo \"$$ $PPID\" >> '{}'; sleep 2; echo \"$$\" >> '{}'",
                             dir / "held", dir / "finished"),
                 "2");
  pid_t installer = 0;
  std::vector<pid_t> held;
  std::chrono::steady_clock::time_point signalled;
  std::jthread interrupter([&](std::stop_token stop) {
    while (pidsIn(dir / "held").size() < 4) {
      if (stop.stop_requested()) return;
      std::this_thread::sleep_for(20ms);
    }
    std::vector<pid_t> pids = pidsIn(dir / "held");
    held = {pids[0], pids[2]};
    installer = pids[1];
    signalled = std::chrono::steady_clock::now();
    kill(installer, SIGINT);
  });
  ProgramRun run = runProgram(kProgram, {"-dry-run", "-deployment", deployment});
  auto finished = std::chrono::steady_clock::now();
  interrupter.request_stop();
  interrupter.join();

  ASSERT_NE(installer, 0) << "the targets never reached their long command\n" << run.out << run.err;
  EXPECT_GT(finished - signalled, 1s) << "the run did not wait for the running commands";
  EXPECT_LT(finished - signalled, 10s);
  EXPECT_THAT(pidsIn(dir / "finished"), ::testing::UnorderedElementsAreArray(held));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qel-installer: Create staging space directory: context canceled\n");
  EXPECT_THAT(run.out, StartsWith("stopping: waiting for [one] Create staging space directory ("));
  EXPECT_THAT(run.out, HasSubstr(", [two] Create staging space directory ("));
  EXPECT_THAT(recapOf(run.out),
              ElementsAre("one updated=3 unchanged=0 failed=1 skipped=0 <t> cancelled",
                          "two updated=3 unchanged=0 failed=1 skipped=0 <t> cancelled",
                          "three not started"));
  for (pid_t pid : held) EXPECT_FALSE(processRunning(pid)) << "a held command is still there";
}

// A tmux server of the test's own, with one pane of a fixed size. Each terminal has a server of
// its own: kill-server returns before the old server is gone, and a session started on the same
// socket at that moment would go down with it.
class Terminal {
 public:
  explicit Terminal(const std::string& command)
      : socket_(fmt::format("qel-test-{}-{}", ::getpid(), ++started_)) {
    qel::testing::ProgramRun run = tmux({"new-session", "-d", "-x", "160", "-y", "60", command});
    EXPECT_EQ(run.status, 0) << "tmux new-session: " << run.err;
  }
  ~Terminal() { tmux({"kill-server"}); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The pane's lines, with the trailing blank ones dropped.
  std::string screen() const {
    std::string text = tmux({"capture-pane", "-p", "-S", "-"}).out;
    while (text.ends_with("\n\n")) text.pop_back();
    return text;
  }

  // Waits until the pane shows text that matches pattern; false when time runs out.
  bool waitFor(const std::string& pattern, std::chrono::seconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (RE2::PartialMatch(screen(), pattern)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  qel::testing::ProgramRun tmux(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"-L", socket_, "-f", "/dev/null"});
    return runProgram("tmux", arguments);
  }

  static inline int started_ = 0;
  std::string socket_;
};

bool haveTmux() { return std::system("command -v tmux >/dev/null") == 0; }

// In a terminal the progress line shows the running target and step under the report, and the
// terminal ends up holding the report alone; a terminal that says it is dumb gets no line.
TEST(FleetProgramTest, ProgressLineInATerminal) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/install-deps installs it)";
  qel::testing::TempDir dir;
  std::string deployment = writeFleet(dir, {"slow"}, "sleep 3", "1");
  ProgramRun piped = runProgram(kProgram, {"-dry-run", "-deployment", deployment});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");

  const std::string progress = R"((?m)^\[slow\] Create staging space directory \d+s$)";
  for (const char* term : {"xterm", "dumb"}) {
    SCOPED_TRACE(term);
    Terminal terminal(
        fmt::format("TERM={} '{}' -dry-run -deployment '{}'; echo \"exit $?\"; sleep 60", term,
                    kProgram, deployment));
    ASSERT_TRUE(terminal.waitFor(R"(STEP \[Create staging space directory\])", 30s))
        << terminal.screen();
    std::this_thread::sleep_for(1500ms);
    std::string during = terminal.screen();
    if (std::string(term) == "dumb") {
      EXPECT_FALSE(RE2::PartialMatch(during, progress)) << during;
    } else {
      EXPECT_TRUE(RE2::PartialMatch(during, progress)) << during;
      // The line sits under the last report line.
      EXPECT_THAT(during, EndsWith("STEP [Create staging space directory]\n" +
                                   during.substr(during.rfind("[slow]"))));
    }
    ASSERT_TRUE(terminal.waitFor("(?m)^exit 0$", 30s)) << terminal.screen();
    std::string after = terminal.screen();
    std::string shown = after.substr(0, after.rfind("exit 0"));
    EXPECT_EQ(reportOf(shown), reportOf(piped.out)) << after;
    EXPECT_THAT(recapOf(shown), ElementsAre("slow updated=6 unchanged=0 failed=0 skipped=2 <t>"));
    EXPECT_THAT(after, Not(HasSubstr("preparing")));
  }
}

}  // namespace
}  // namespace qel
