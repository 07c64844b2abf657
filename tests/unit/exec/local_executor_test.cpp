/*
 * Runs real programs through LocalExecutor and checks the Outcome, whose result tells how the
 * program ended and what it wrote, while its error tells that it could not start or was cancelled
 * beforehand. Tests build a Command with script() or cmd(), adjust its fields and hand it to
 * runLocal(). Some change state of the whole test process, such as its environment, signal mask or
 * open files limit, because a child inherits it. They put it back before any ASSERT that could
 * leave the test early, since later tests share the process.
 */
#include "exec/local_executor.h"

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "exec/open_files_limit.h"
#include "support/error_matchers.h"
#include "support/stop_later.h"
#include "support/temp_dir.h"
#include "util/cancel.h"
#include "util/strings.h"

namespace qel::exec {
namespace {

using qel::testing::Succeeded;
using std::chrono::steady_clock;

// The default token has no stop state behind it, so a run without one cannot be cancelled.
Outcome runLocal(const Command& command, std::stop_token stop = {}) {
  LocalExecutor executor;
  return executor.run(stop, command);
}

// The last field, standard input, is absent here, which is not the same as empty. A test may
// append one more argument to args, and the shell then sees it as $0.
Command script(const std::string& text) {
  return Command{shellCommand(text), {}, {}, std::nullopt};
}

TEST(LocalExecutorTest, ExitStatusesAndStreams) {
  using namespace std::string_literals;
  struct Case {
    std::string script;
    int exitCode;
    std::string standardOutput;
    std::string standardError;
  };
  // A child killed by a signal has no exit status: it counts as -1 with the output it had written,
  // and without an error because it did start. The s suffix keeps all three bytes of "x\0y"; a
  // plain literal would end at the NUL.
  const Case cases[] = {
      {"printf 'out\\n'; printf 'err' >&2; exit 3", 3, "out\n", "err"},
      {"printf 'x\\0y'", 0, "x\0y"s, ""},
      {"exit 255", 255, "", ""},
      {"printf partial; kill -9 $$", -1, "partial", ""},
  };
  for (const Case& c : cases) {
    Outcome outcome = runLocal(script(c.script));
    EXPECT_THAT(outcome.error, Succeeded()) << c.script;
    EXPECT_EQ(outcome.result.exitCode, c.exitCode) << c.script;
    EXPECT_EQ(outcome.result.ok(), c.exitCode == 0) << c.script;
    EXPECT_EQ(outcome.result.standardOutput, c.standardOutput) << c.script;
    EXPECT_EQ(outcome.result.standardError, c.standardError) << c.script;
  }
}

TEST(LocalExecutorTest, StartFailuresNameTheProgram) {
  // Inside namespace qel the name testing finds qel::testing before the one of GoogleTest.
  testing::TempDir dir;
  // Without an execute bit the file cannot be started even by root, so the case does not depend on
  // who runs the tests.
  std::string notExecutable = dir.write("plain", "data");

  Outcome missing = runLocal(cmd("qel-no-such-program", "x"));
  EXPECT_EQ(missing.result.exitCode, -1);
  EXPECT_EQ(missing.error.message(), "start \"qel-no-such-program\": no such file or directory");

  Outcome denied = runLocal(cmd(notExecutable));
  EXPECT_EQ(denied.result.exitCode, -1);
  EXPECT_EQ(denied.error.message(), "start \"" + notExecutable + "\": permission denied");

  // The program exists and the directory does not. The system gives the same error for either, so
  // the message has to name the directory too.
  Command elsewhere = cmd("pwd");
  elsewhere.dir = dir / "missing";
  Outcome noDir = runLocal(elsewhere);
  EXPECT_EQ(noDir.result.exitCode, -1);
  EXPECT_EQ(noDir.error.message(),
            "start \"pwd\" in \"" + elsewhere.dir + "\": no such file or directory");
}

TEST(LocalExecutorTest, StandardInputPresentEmptyOrAbsent) {
  // The link shows what the child got as descriptor 0. The cat after it ends only at end of input,
  // so a pipe whose writing end stayed open would hang the test.
  const std::string inspect = "readlink /proc/self/fd/0; cat";
  Command absent = script(inspect);
  EXPECT_EQ(runLocal(absent).result.standardOutput, "/dev/null\n");

  Command empty = script(inspect);
  empty.standardInput = "";
  Outcome emptyOutcome = runLocal(empty);
  // rfind from position 0 matches only at the start; the pipe's number that follows differs from
  // run to run.
  EXPECT_EQ(emptyOutcome.result.standardOutput.rfind("pipe:", 0), 0u)
      << emptyOutcome.result.standardOutput;

  Command given = script("cat");
  given.standardInput = std::string("a\0b\n", 4);
  EXPECT_EQ(runLocal(given).result.standardOutput, std::string("a\0b\n", 4));
}

// The child echoes megabytes of input while it writes megabytes to its error stream: feeding the
// input all at once, or reading one stream to its end before the other, would deadlock.
TEST(LocalExecutorTest, MegabytesOnAllStreamsAtOnce) {
  std::string input;
  // Counting numbers make the input differ all along, so a lost, doubled or swapped piece shows in
  // the comparison.
  for (int i = 0; input.size() < 6'000'000; ++i) input += std::to_string(i) + '\n';
  // The wait keeps the shell alive until the background pipeline has written its 5,000,000 bytes.
  Command command = script("head -c 5000000 /dev/zero | tr '\\0' e >&2 & cat; wait");
  command.standardInput = input;

  Outcome outcome = runLocal(command);
  EXPECT_THAT(outcome.error, Succeeded());
  EXPECT_EQ(outcome.result.exitCode, 0);
  // Comparing inside EXPECT_TRUE makes a failure print the size instead of megabytes of text.
  EXPECT_TRUE(outcome.result.standardOutput == input) << outcome.result.standardOutput.size();
  EXPECT_EQ(outcome.result.standardError, std::string(5'000'000, 'e'));
}

// Large input to a child that exits without reading must not kill the installer with SIGPIPE, and
// input must keep flowing to a child that closed both output streams.
TEST(LocalExecutorTest, InputAgainstClosedOrSilentReaders) {
  Command ignores = cmd("true");
  // This is far more than a pipe holds, so the executor is still writing when the child is gone
  // and the write fails.
  ignores.standardInput = std::string(4'000'000, 'x');
  Outcome outcome = runLocal(ignores);
  EXPECT_THAT(outcome.error, Succeeded());
  EXPECT_EQ(outcome.result.exitCode, 0);

  testing::TempDir dir;
  // Both output pipes reach their end during the sleep, while the input is still unread. An
  // executor that stopped at the end of the outputs would leave the copy short of its 3,000,000
  // bytes.
  Command silent = script("exec >/dev/null 2>&-; sleep 0.2; cat > \"$0\"");
  silent.args.push_back(dir / "copy");
  silent.standardInput = std::string(3'000'000, 'y');
  EXPECT_EQ(runLocal(silent).result.exitCode, 0);
  EXPECT_EQ(dir.read("copy").size(), 3'000'000u);
}

TEST(LocalExecutorTest, EnvironmentOverlayAndDirectory) {
  testing::TempDir dir;
  setenv("QEL_EXEC_TEST_VAR", "inherited", 1);
  // With a PATH that leads nowhere, env and grep need absolute names, while echo and pwd are built
  // into the shell. The count of 1 shows that the overlay replaces the inherited variable instead
  // of adding a second entry.
  Command command = script(
      "echo \"$PATH\"; /usr/bin/env | /usr/bin/grep -c '^QEL_EXEC_TEST_VAR='; "
      "echo \"$QEL_EXEC_TEST_VAR $QEL_EXEC_TEST_NEW\"; pwd");
  command.args[0] = "sh";  // looked up on the installer's PATH, not on the child's
  command.env = {
      {"PATH", "/nonexistent"}, {"QEL_EXEC_TEST_VAR", "set"}, {"QEL_EXEC_TEST_NEW", "new"}};
  command.dir = dir.path().string();

  Outcome outcome = runLocal(command);
  unsetenv("QEL_EXEC_TEST_VAR");
  ASSERT_THAT(outcome.error, Succeeded());
  EXPECT_EQ(outcome.result.standardOutput,
            "/nonexistent\n1\nset new\n" + std::filesystem::canonical(dir.path()).string() + "\n");
}

// The installer blocks SIGINT and SIGTERM and may ignore SIGPIPE; none of that may reach the child.
TEST(LocalExecutorTest, ChildStartsWithCleanSignalState) {
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  // A blocked signal and an ignored one both stay so across exec, so the child is rid of them only
  // if the executor resets them for it.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  struct sigaction ignore {
  }, oldPipe{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &oldPipe);

  for (const char* signal : {"INT", "TERM", "PIPE"}) {
    // The shell signals itself. If the signal is delivered it dies at once with no output; if it
    // were still blocked or ignored, the shell would go on to print survived.
    Outcome outcome =
        runLocal(script(std::string("kill -") + signal + " $$; sleep 5; echo survived"));
    EXPECT_THAT(outcome.error, Succeeded());
    EXPECT_EQ(outcome.result.exitCode, -1) << signal;
    EXPECT_EQ(outcome.result.standardOutput, "") << signal;
  }

  sigaction(SIGPIPE, &oldPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// The installer raises its own soft limit of open files to the hard one; the programs it starts
// keep the soft limit it started with.
TEST(LocalExecutorTest, ChildGetsTheOpenFilesLimitTheInstallerStartedWith) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max <= 512) {
    GTEST_SKIP() << "the hard limit of open files is too low to lower the soft one";
  }
  // Only the soft limit goes down: without privileges a lowered hard limit could not be raised
  // again.
  const rlimit lowered{.rlim_cur = 256, .rlim_max = before.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  // This has to follow the lowering, because 256 is then the limit the child is expected to get
  // back.
  raiseOpenFilesLimit();
  EXPECT_EQ(openFilesLimit(), before.rlim_max);
  Outcome outcome = runLocal(script("ulimit -Sn; ulimit -Hn"));
  setrlimit(RLIMIT_NOFILE, &before);

  ASSERT_THAT(outcome.error, Succeeded());
  const std::string hard =
      before.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(before.rlim_max);
  EXPECT_EQ(outcome.result.standardOutput, "256\n" + hard + "\n");
}

// A killed process may stay a zombie when nothing reaps orphans; it no longer runs either way.
bool running(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  // No stat file means that the process is gone.
  if (!std::getline(stat, line)) return false;
  // The state letter comes two places after the last closing parenthesis. The program name before
  // it may hold spaces and parentheses itself, as in "12 (a) b) Z 1", so the search runs from the
  // end.
  return line.substr(line.rfind(')') + 2, 1) != "Z";
}

TEST(LocalExecutorTest, CancellationKillsTheChildAndItsDescendants) {
  testing::TempDir dir;
  // The second command leaves a grandchild that holds the output pipes open.
  Command withGrandchild = script("sleep 30 & echo $! > \"$0\"; echo started; wait; echo never");
  withGrandchild.args.push_back(dir / "grandchild.pid");
  for (const Command& command : {cmd("sleep", "30"), withGrandchild}) {
    // The stop comes while the child runs, which gives exit code -1 and no error. An executor that
    // waited for the pipes held by the grandchild would take 30 seconds and miss the limit of one
    // second below.
    qel::testing::StopLater source(std::chrono::milliseconds(300));
    auto start = steady_clock::now();
    Outcome outcome = runLocal(command, source.token());
    auto elapsed = steady_clock::now() - start;

    EXPECT_THAT(outcome.error, Succeeded());
    EXPECT_EQ(outcome.result.exitCode, -1);
    EXPECT_LT(elapsed, std::chrono::seconds(1)) << command.args.back();
    EXPECT_EQ(outcome.result.standardOutput.find("never"), std::string::npos);
  }
  std::string grandchild(trimSpace(dir.read("grandchild.pid")));
  ASSERT_FALSE(grandchild.empty());
  // A killed process may take a moment to disappear, so the test looks every 10 ms for up to two
  // seconds.
  auto deadline = steady_clock::now() + std::chrono::seconds(2);
  while (running(grandchild) && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(running(grandchild));
}

TEST(LocalExecutorTest, AlreadyCancelledStartsNothing) {
  testing::TempDir dir;
  std::stop_source source;
  source.request_stop();
  Outcome outcome = runLocal(cmd("touch", dir / "made"), source.get_token());
  // Unlike a stop during the run, a stop before the start is an error, as there is no child to
  // report on.
  EXPECT_TRUE(outcome.error.is(kCancelled));
  EXPECT_EQ(outcome.result.exitCode, -1);
  EXPECT_FALSE(std::filesystem::exists(dir / "made"));
}

}  // namespace
}  // namespace qel::exec
