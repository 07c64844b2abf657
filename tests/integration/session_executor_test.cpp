// One session shell per target over a shared connection, against a real sshd: the framing of
// every kind of command, elevation of the whole session or of each command, a session lost in the
// middle of a command, cancellation, and the fallback when the session cannot start.

#include "exec/session_executor.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/local_executor.h"
#include "exec/session_protocol.h"
#include "exec/shared_connections.h"
#include "support/error_matchers.h"
#include "support/local_processes.h"
#include "support/read_file.h"
#include "support/secret_audit.h"
#include "support/sshd_server.h"
#include "support/stop_later.h"
#include "support/temp_dir.h"
#include "trace/text_trace.h"
#include "util/strings.h"

namespace qel::exec {
namespace {

using namespace std::chrono_literals;
using qel::testing::processesMentioning;
using qel::testing::readFile;
using qel::testing::Succeeded;
using ::testing::HasSubstr;

class SessionExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sshd_.ready()) << sshd_.log();
    audit_.add("SSH password", sshd_.password());
    // Runs the real client and notes each invocation, so that a test can count them.
    client_ = dir_.writeStub(
        "ssh", fmt::format("echo x >> '{}'\nexec ssh \"$@\"\n", dir_ / "invocations"));
  }

  SSHConfig keyLogin() const {
    return {.host = sshd_.host(),
            .user = sshd_.keyUser(),
            .port = sshd_.port(),
            .privateKeyFile = sshd_.clientKeyFile(),
            .sshExecutable = client_,
            .commonArgs = sshd_.clientOptions(),
            .multiplex = Multiplex::kSession};
  }

  SSHConfig passwordLogin() const {
    return {.host = sshd_.host(),
            .user = sshd_.passwordUser(),
            .port = sshd_.port(),
            .sshExecutable = client_,
            .commonArgs = sshd_.clientOptions(),
            .password = sshd_.password(),
            .multiplex = Multiplex::kSession};
  }

  // An executor over a session of its own, on a connection that connections_ shares.
  std::shared_ptr<SessionExecutor> executor(SSHConfig config) {
    Expected<std::string> path = connections_.controlPath(config);
    EXPECT_THAT(path, Succeeded());
    config.controlPath = path.value_or("");
    controlDirectory_ = std::filesystem::path(config.controlPath).parent_path();
    auto session = std::make_shared<RemoteSession>(config, debug_);
    return std::make_shared<SessionExecutor>(std::move(config), std::move(session), debug_);
  }

  std::size_t invocations() const { return std::ranges::count(dir_.read("invocations"), '\n'); }

  // The session processes of this test that are still there: its clients name its control
  // directory, its shells on the server run as the key user. Other tests may hold sessions of
  // their own meanwhile.
  std::vector<std::string> sessionProcessesLeft() const {
    const passwd* keyUser = getpwnam(sshd_.keyUser().c_str());
    std::vector<std::string> left;
    for (const std::string& process : processesMentioning(std::string(sessionReadyLine()))) {
      struct stat owner {};
      const std::string proc = "/proc/" + process.substr(0, process.find(':'));
      const bool shellOfKeyUser =
          keyUser && stat(proc.c_str(), &owner) == 0 && owner.st_uid == keyUser->pw_uid;
      if (shellOfKeyUser || process.find(controlDirectory_) != std::string::npos) {
        left.push_back(process);
      }
    }
    return left;
  }

  std::ostringstream trace_;
  std::shared_ptr<TraceSink> debug_ = std::make_shared<trace::TextTrace>(&trace_);
  testing::TempDir dir_;
  testing::SshdServer sshd_;
  std::string client_;
  testing::SecretAudit audit_;
  SharedConnections connections_;
  std::string controlDirectory_;
};

struct FrameCase {
  const char* name;
  std::string commandLine;
  std::optional<std::string> input;
  std::string output;
  std::string errors;
  int status;
};

TEST_F(SessionExecutorTest, EveryCommandComesBackExactlyThroughOneClient) {
  const std::string payload = std::string("first\0line\n", 11) + "no newline";
  const FrameCase cases[] = {
      {"binary, no final newline", R"(printf 'a\0b'; printf 'e\0' >&2)", std::nullopt,
       std::string("a\0b", 3), std::string("e\0", 2), 0},
      {"exact input", "cat", payload, payload, "", 0},
      {"reads past its input", "cat; cat; echo end", payload, payload + "end\n", "", 0},
      {"reads less than its input", "head -c 1", std::string("xyz"), "x", "", 0},
      {"no input", "cat; echo none", std::nullopt, "none\n", "", 0},
      {"empty input", "cat; echo empty", std::string(), "empty\n", "", 0},
      {"exit and trap", "trap 'echo trapped' EXIT; echo bad >&2; exit 1", std::nullopt, "trapped\n",
       "bad\n", 1},
      {"status 255", "exit 255", std::nullopt, "", "", 255},
      {"killed by a signal", "kill -TERM $$", std::nullopt, "", "", 143},
      {"state does not leak, part one", "cd /; x=set; umask 077; echo changed", std::nullopt,
       "changed\n", "", 0},
      {"state does not leak, part two", R"(echo "[$x]"; umask; [ "$PWD" = / ] || echo home)",
       std::nullopt, "[]\n0022\nhome\n", "", 0},
      {"background child", "(while :; do echo late; sleep 0.01; done) & sleep 0.2; echo done",
       std::nullopt, "", "", 0},
      {"after the background child", "sleep 0.2; echo after", std::nullopt, "after\n", "", 0},
      {"10 MiB", "head -c 10485760 /dev/zero", std::nullopt, std::string(10485760, '\0'), "", 0},
  };
  std::shared_ptr<SessionExecutor> session = executor(keyLogin());
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    Command command = cmd("sh", "-c", c.commandLine);
    command.standardInput = c.input;
    Outcome outcome = session->run({}, command);
    ASSERT_THAT(outcome.error, Succeeded());
    if (std::string_view(c.name) == "background child") {
      // The child writes until the session kills it, a moment after the command ended.
      EXPECT_THAT(outcome.result.standardOutput, HasSubstr("done\n"));
    } else {
      EXPECT_EQ(outcome.result.standardOutput, c.output);
    }
    EXPECT_EQ(outcome.result.standardError, c.errors);
    EXPECT_EQ(outcome.result.exitCode, c.status);
  }
  EXPECT_EQ(invocations(), 1u);
  EXPECT_THAT(trace_.str(), HasSubstr("remote_command: 'sh' '-c' 'cat; cat; echo end'"));

  session.reset();
  connections_.close();
  EXPECT_THAT(sessionProcessesLeft(), ::testing::IsEmpty());
}

// The whole session under one sudo, or each command under its own: the commands run as root
// either way, and only the per-command form shows sudo in the command lines.
TEST_F(SessionExecutorTest, ElevationOfTheSessionOrOfEachCommand) {
  for (bool perCommand : {false, true}) {
    SCOPED_TRACE(perCommand ? "per command" : "session");
    trace_.str("");
    SSHConfig config = keyLogin();
    config.elevate = true;
    config.elevatePerCommand = perCommand;
    std::shared_ptr<SessionExecutor> session = executor(config);
    Outcome outcome = session->run({}, cmd("id", "-u"));
    EXPECT_EQ(outcome.result.standardOutput, "0\n") << outcome.result.standardError;
    Command write = cmd("sh", "-c", "cat > /root/qel-session-test && cat /root/qel-session-test");
    write.standardInput = "as root\n";
    EXPECT_EQ(session->run({}, write).result.standardOutput, "as root\n");
    EXPECT_EQ(session->run({}, cmd("rm", "/root/qel-session-test")).result.exitCode, 0);
    EXPECT_EQ(contains(trace_.str(), "remote_command: sudo -H -n -u"), perCommand) << trace_.str();
  }
}

// sudo without a password is refused to the password user: the session cannot start, the trace
// says why, and the commands fail as they do with a client per command.
TEST_F(SessionExecutorTest, SessionThatCannotStartFallsBackToAClientPerCommand) {
  SSHConfig config = passwordLogin();
  config.elevate = true;
  std::shared_ptr<SessionExecutor> session = executor(config);
  for (int i = 0; i < 2; ++i) {
    Outcome outcome = session->run({}, cmd("true"));
    EXPECT_THAT(outcome.error, Succeeded());
    EXPECT_EQ(outcome.result.exitCode, 1);
    EXPECT_THAT(outcome.result.standardError, HasSubstr("sudo: a password is required"));
  }
  EXPECT_EQ(invocations(), 1u + 2) << "the session's start, then a client per command";
  EXPECT_THAT(trace_.str(), HasSubstr("state: unavailable, commands run one client each"));
  EXPECT_THAT(trace_.str(), HasSubstr("sudo: a password is required"));
  audit_.check("the trace", trace_.str());
}

// The connection ends on the server's side while a command runs: the command reads as the
// client's 255, and the next command gets a new session.
TEST_F(SessionExecutorTest, LostSessionReadsAs255AndTheNextCommandReconnects) {
  std::shared_ptr<SessionExecutor> session = executor(keyLogin());
  ASSERT_EQ(session->run({}, cmd("true")).result.exitCode, 0);
  // Once the command runs: the sleep only comes after its line of output.
  std::jthread dropper([] {
    for (int wait = 0; wait < 200 && processesMentioning("sleep 30.125").empty(); ++wait) {
      std::this_thread::sleep_for(50ms);
    }
    LocalExecutor local;
    static_cast<void>(local.run({}, cmd("pkill", "-KILL", "-f", "^sshd: qel-key")));
  });
  Outcome lost = session->run({}, cmd("sh", "-c", "echo started; exec sleep 30.125"));
  dropper.join();
  EXPECT_THAT(lost.error, Succeeded());
  EXPECT_EQ(lost.result.exitCode, 255);
  EXPECT_EQ(lost.result.standardOutput, "started\n");
  // The command outlives its connection, as a remote command does without a session.
  static_cast<void>(LocalExecutor().run({}, cmd("pkill", "-KILL", "-f", "^sleep 30.125")));

  Outcome again = session->run({}, cmd("echo", "back"));
  EXPECT_EQ(again.result.exitCode, 0) << again.result.standardError;
  EXPECT_EQ(again.result.standardOutput, "back\n");
}

// A killed long silent command: its process group gets SIGTERM first, and SIGKILL two seconds
// later when it holds on; the run returns once the group is gone (or killed), and the session
// serves the next command. Elevated or not, with input or without, a command that ends on SIGTERM
// or one that ignores it.
TEST_F(SessionExecutorTest, KilledCommandLeavesNothingOnTheTarget) {
  // Where the first command notes its SIGTERM: a place its login may write to.
  const std::string marker = fmt::format("/tmp/qel-session-terminated-{}", ::getpid());
  struct Case {
    bool elevate;
    std::string sleeper;
    std::string script;
    bool ignoresTerm;
  } cases[] = {
      {false, "sleep 300.5",
       fmt::format("trap 'echo TERM > {}; exit 143' TERM; sleep 300.5 & wait", marker), false},
      {true, "sleep 300.25", "cat >/dev/null; sleep 300.25; echo never", false},
      {false, "sleep 300.75", "trap '' TERM; sleep 300.75; echo never", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    SSHConfig config = c.elevate ? keyLogin() : passwordLogin();
    config.elevate = c.elevate;
    std::shared_ptr<SessionExecutor> session = executor(config);
    ASSERT_EQ(session->run({}, cmd("true")).result.exitCode, 0);
    qel::testing::StopLater kill(700ms);
    Command command = cmd("sh", "-c", c.script);
    // A command with input runs behind the head that feeds it, in the same process group.
    if (c.elevate) command.standardInput = "input\n";
    Outcome outcome = session->run(kill.token(), command);
    auto returnedAfter = kill.sinceStop();
    EXPECT_EQ(outcome.result.exitCode, -1);
    // Processes that died of SIGTERM count until they are reaped, which some hosts' first process
    // does only now and then: the SIGKILL may come all the same.
    EXPECT_LT(returnedAfter, 4s);
    if (c.ignoresTerm) {
      EXPECT_GT(returnedAfter, 1500ms) << "SIGKILL came before the two seconds";
    }
    if (returnedAfter < 1s) std::this_thread::sleep_for(1s - returnedAfter);
    EXPECT_THAT(processesMentioning(c.sleeper), ::testing::IsEmpty());
    EXPECT_THAT(trace_.str(), HasSubstr("kill -s TERM -- -"));
    EXPECT_EQ(session->run({}, cmd("echo", "next")).result.standardOutput, "next\n");
  }
  EXPECT_EQ(readFile(marker), "TERM\n") << "the first command never saw SIGTERM";
  std::filesystem::remove(marker);
  audit_.check("the trace", trace_.str());
}

// The session refuses a command with an environment as a client per command does, before it
// starts anything.
TEST_F(SessionExecutorTest, CommandWithAnEnvironmentIsRefused) {
  std::shared_ptr<SessionExecutor> session = executor(keyLogin());
  Command command = cmd("env");
  command.env = {{"STORE_PASS", "s3cr3t"}};
  Outcome outcome = session->run({}, command);
  EXPECT_EQ(outcome.error.message(),
            "env: the environment (STORE_PASS) does not reach a command on an SSH target");
  EXPECT_EQ(invocations(), 0u);
}

}  // namespace
}  // namespace qel::exec
