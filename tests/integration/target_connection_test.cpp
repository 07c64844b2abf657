/*
 * Opens targets with openTarget against an sshd that the fixture runs on this same host, and
 * checks what comes back: platform facts, a command runner and a file access, or an error naming
 * the target. Since both ends share one host, facts and files fetched over SSH can be compared
 * with local ones. The later tests stop the server, start it late or give it a login that cannot
 * work, and use the retry callback to tell failures worth another attempt from permanent ones.
 */
#include "run/target_connection.h"

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/shared_connections.h"
#include "platform/platform_facts.h"
#include "support/error_matchers.h"
#include "support/secret_audit.h"
#include "support/sshd_server.h"
#include "trace/text_trace.h"

namespace qel::run {
namespace {

using config::Vars;
using qel::testing::FailedWith;
using qel::testing::Succeeded;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class TargetConnectionTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so a server that did not come up is
  // reported once, with its log.
  void SetUp() override { ASSERT_TRUE(sshd_.ready()) << sshd_.log(); }

  // The server runs on this host, so its facts are the installer host's own.
  static platform::PlatformInfo localFacts() {
    return platform::OSReleasePlatformInfoProvider{}.platformInfo().value();
  }

  Vars keyLogin() const { return Vars(sshd_.keyLoginVars()); }

  testing::SshdServer sshd_;
};

TEST_F(TargetConnectionTest, DryRunStillGathersFactsAndReadsFilesOverSSH) {
  std::ostringstream trace;
  auto debug = std::make_shared<trace::TextTrace>(&trace);
  Expected<TargetConnection> opened = openTarget({}, "backup1", keyLogin(), true, debug);
  ASSERT_THAT(opened, Succeeded());

  EXPECT_TRUE(opened->remote);
  EXPECT_EQ(opened->platform.vars(), localFacts().vars());
  // ssh hands the remote shell a single string, so each word is quoted on its own. The newline
  // ends the match: 'hostname' alone is not satisfied by the line for 'hostname' '-s'.
  for (const char* command : {"'cat' '/etc/os-release'", "'hostname'", "'hostname' '-s'"}) {
    EXPECT_THAT(trace.str(), HasSubstr(std::string("remote_command: ") + command + "\n"));
  }

  // The command runner describes without connecting, the file access reads for real.
  const std::size_t connectedBefore = trace.str().size();
  exec::Outcome outcome = opened->exec->run({}, exec::cmd("touch", "/nonexistent/never"));
  ASSERT_THAT(outcome.error, Succeeded());
  EXPECT_TRUE(outcome.result.described);
  EXPECT_EQ(outcome.result.standardOutput, "");
  // Gathering the facts did run commands over ssh into this same trace, so only the part after
  // connectedBefore can show that touch did not.
  EXPECT_THAT(trace.str().substr(connectedBefore), Not(HasSubstr("module=ssh-command")));
  EXPECT_THAT(trace.str().substr(connectedBefore),
              HasSubstr("DEBUG command.result kind=ssh\n"
                        "  result:\n"
                        "    exit_code: 0\n"
                        "    stderr: \n"
                        "    stdout: [dry-run] [touch /nonexistent/never]\n"));
  Expected<std::string> osRelease = opened->fs->readFile({}, "/etc/os-release");
  ASSERT_THAT(osRelease, Succeeded());
  EXPECT_EQ(*osRelease, qel::testing::readFile("/etc/os-release"));
  EXPECT_THAT(trace.str(), HasSubstr("DEBUG command.start kind=ssh"));
  EXPECT_THAT(trace.str(), HasSubstr("DEBUG fs.read"));
}

TEST_F(TargetConnectionTest, PasswordLoginWithBlankFirstPasswordVariable) {
  ValueMap login = sshd_.passwordLoginVars();
  // A password of blanks has to count as unset, so that the one in qeli_ssh_pass is used.
  login["qeli_password"] = "  ";
  login["qeli_ssh_pass"] = sshd_.password();
  Vars vars(login);
  std::ostringstream trace;
  Expected<TargetConnection> opened =
      openTarget({}, "backup1", vars, false, std::make_shared<trace::TextTrace>(&trace));
  ASSERT_THAT(opened, Succeeded());
  EXPECT_EQ(opened->platform.hostname, localFacts().hostname);

  exec::Outcome outcome = opened->exec->run({}, exec::cmd("id", "-un"));
  EXPECT_EQ(outcome.result.standardOutput, "qel-pass\n") << outcome.result.standardError;
  testing::SecretAudit audit;
  audit.add("SSH password", sshd_.password());
  audit.check("the trace", trace.str());
  audit.check("standard error", outcome.result.standardError);
}

TEST_F(TargetConnectionTest, UnreachableTargetNamesTheTargetAfterItsRetries) {
  sshd_.stop();
  Vars vars = keyLogin();
  // Only the pause is shortened; the number of retries stays at its default.
  vars.set("qeli_connect_retry_pause", "10ms");
  std::vector<exec::ConnectRetry> retries;
  Expected<TargetConnection> opened =
      openTarget({}, "backup1", vars, true, nullptr, nullptr,
                 [&](const exec::ConnectRetry& retry) { retries.push_back(retry); });
  EXPECT_THAT(opened, FailedWith(AllOf(StartsWith("collect platform info for backup1: "),
                                       HasSubstr("Connection refused"))));
  // The callback runs for a retry, not for the first attempt: two calls mean three attempts.
  EXPECT_EQ(retries.size(), 2U);
}

// The server comes up three seconds after the first attempt: the default retries, after two and
// then four seconds, reach it, through a client per command and through a session shell.
TEST_F(TargetConnectionTest, AServerThatStartsLateIsReachedOnARetry) {
  for (const char* multiplex : {"no", "yes"}) {
    SCOPED_TRACE(multiplex);
    sshd_.stop();
    Vars vars = keyLogin();
    vars.set("qeli_ssh_multiplex", multiplex);
    // Written by the test and read by the thread below, hence atomic.
    std::atomic<bool> opening = true;
    std::jthread late([&] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      EXPECT_TRUE(sshd_.startAgain());
      // sshd gets SIGTERM when the thread that started it ends.
      while (opening) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    std::vector<std::string> reasons;
    exec::SharedConnections connections;
    Expected<TargetConnection> opened =
        openTarget({}, "backup1", vars, true, nullptr, &connections,
                   [&](const exec::ConnectRetry& retry) { reasons.push_back(retry.reason); });
    // The thread loops until the flag clears, so joining first would never return. The server goes
    // away with the thread; the checks below use only what was already gathered.
    opening = false;
    late.join();
    ASSERT_THAT(opened, Succeeded());
    EXPECT_EQ(opened->platform.hostname, localFacts().hostname);
    // Attempts fall at about 0, 2 and 6 seconds and the server is up from about 3, so two are
    // refused and the third connects.
    EXPECT_THAT(reasons, ::testing::ElementsAre("Connection refused", "Connection refused"));
  }
}

// A refused login and a name that does not resolve are no reason to try again.
TEST_F(TargetConnectionTest, PermanentFailuresAreNotRetried) {
  Vars wrongUser = keyLogin();
  wrongUser.set("qeli_user", sshd_.passwordUser());
  Vars unknownHost = keyLogin();
  // The .invalid domain is reserved and never resolves.
  unknownHost.set("qeli_host", "no-such-host.invalid");
  for (const Vars& vars : {wrongUser, unknownHost}) {
    int retries = 0;
    Expected<TargetConnection> opened = openTarget({}, "backup1", vars, true, nullptr, nullptr,
                                                   [&](const exec::ConnectRetry&) { ++retries; });
    EXPECT_THAT(opened, FailedWith(StartsWith("collect platform info for backup1: ")));
    // The default retries are in force here, so zero means that the kind of failure ended the
    // attempts.
    EXPECT_EQ(retries, 0) << vars.string("qeli_host") << " " << vars.string("qeli_user");
  }
}

}  // namespace
}  // namespace qel::run
