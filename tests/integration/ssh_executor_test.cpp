/*
 * Runs commands through SSHExecutor against a real sshd and compares exit status and both output
 * streams with what the remote side should produce. The tests take a config from keyLogin or
 * passwordLogin, change their copy for elevation or a wrong password, and hand it to run, which
 * builds a new executor for that one command. A nonzero status is a result and not an error, which
 * keeps the statuses of the remote program, sudo, sshpass and the ssh client apart. The last test
 * stops the server and follows the failure up into RemoteFileSystem.
 */
#include "exec/ssh_executor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/remote_file_system.h"
#include "support/error_matchers.h"
#include "support/secret_audit.h"
#include "support/sshd_server.h"
#include "util/file_system.h"

namespace qel::exec {
namespace {

using qel::testing::FailedWith;
using qel::testing::Succeeded;
using ::testing::HasSubstr;

class SSHExecutorIntegrationTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test talks to a server that
  // did not come up.
  void SetUp() override { ASSERT_TRUE(sshd_.ready()) << sshd_.log(); }

  SSHConfig keyLogin() const {
    return {.host = sshd_.host(),
            .user = sshd_.keyUser(),
            .port = sshd_.port(),
            .privateKeyFile = sshd_.clientKeyFile(),
            .commonArgs = sshd_.clientOptions()};
  }

  SSHConfig passwordLogin() const {
    return {.host = sshd_.host(),
            .user = sshd_.passwordUser(),
            .port = sshd_.port(),
            .commonArgs = sshd_.clientOptions(),
            .password = sshd_.password()};
  }

  Result run(const SSHConfig& config, const Command& command) {
    Outcome outcome = SSHExecutor(config).run({}, command);
    EXPECT_THAT(outcome.error, Succeeded());
    return outcome.result;
  }

  testing::SshdServer sshd_;
};

// The remote printf prints each argument on a line of its own, so any word that the shells on the
// way split, expand or unquote shows up as a difference.
TEST_F(SSHExecutorIntegrationTest, ArgumentsArriveIntactWithAndWithoutElevation) {
  const std::vector<std::string> words = {
      "two words", "it's",  "say \"hi\"", "$HOME ${USER}", "`id -u` $(id -u)", "line\nbreak",
      "",          "ü € ✓", "*",          "a;b|c&&d > /x", "back\\slash\\",    " \t lead"};
  // The doubled backslash leaves the newline escape for the remote printf to interpret. printf
  // reuses its format for each further argument, so the empty word gives an empty line and the
  // word with a line break gives two.
  Command command = cmd("printf", "%s\\n");
  command.args.insert(command.args.end(), words.begin(), words.end());
  std::string expected;
  for (const std::string& word : words) expected += word + "\n";

  for (bool elevate : {false, true}) {
    SSHConfig config = keyLogin();
    config.elevate = elevate;
    Result result = run(config, command);
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, expected) << "elevate=" << elevate;
  }
}

TEST_F(SSHExecutorIntegrationTest, StatusStreamsAndInputComeThrough) {
  Result result = run(keyLogin(), cmd("sh", "-c", "echo out; echo err >&2; exit 3"));
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.standardOutput, "out\n");
  EXPECT_EQ(result.standardError, "err\n");

  Command cat = cmd("cat");
  // The explicit length keeps the NUL inside the text, where a plain C string would end after 18
  // characters. 26 counts the 25 written characters and the literal's closing NUL, so cat must
  // return both NULs.
  cat.standardInput = std::string("first line\nsecond \0 line\n", 26);
  result = run(keyLogin(), cat);
  EXPECT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput, *cat.standardInput);
}

TEST_F(SSHExecutorIntegrationTest, PasswordLoginThroughSshpass) {
  testing::SecretAudit audit;
  audit.add("SSH password", sshd_.password());
  Result result = run(passwordLogin(), cmd("id", "-un"));
  EXPECT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput, "qel-pass\n");
  audit.check("standard error of a login", result.standardError);

  SSHConfig wrong = passwordLogin();
  wrong.password = "not-" + sshd_.password();
  audit.add("wrong SSH password", wrong.password);
  result = run(wrong, cmd("id", "-un"));
  EXPECT_EQ(result.exitCode, 5) << "sshpass reports a refused password with status 5";
  EXPECT_EQ(result.standardOutput, "");
  audit.check("standard error of a refused login", result.standardError);
}

TEST_F(SSHExecutorIntegrationTest, ElevationRunsThroughSudo) {
  SSHConfig config = keyLogin();
  config.elevate = true;
  Result result = run(config, cmd("id", "-u"));
  EXPECT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput, "0\n");

  config.runAsUser = sshd_.passwordUser();
  // The inner sh expands $HOME after sudo has switched users; expanded by the login shell, it
  // would name the key user's home.
  result = run(config, cmd("sh", "-c", "id -un; echo \"$HOME\""));
  EXPECT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput, "qel-pass\n/home/qel-pass\n");
}

TEST_F(SSHExecutorIntegrationTest, SudoThatNeedsAPasswordFailsWithItsMessage) {
  SSHConfig config = passwordLogin();
  config.elevate = true;
  Result result = run(config, cmd("id", "-u"));
  // Status 1 is sudo's own: the login worked, since a refused password would give 5 and a dead
  // connection 255. The empty output below shows that id never ran.
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.standardError, HasSubstr("sudo: a password is required"));
  EXPECT_EQ(result.standardOutput, "");
}

// A dead connection is the client's status 255, never an absent file or a false test.
TEST_F(SSHExecutorIntegrationTest, StoppedServerGives255AndFileAccessErrors) {
  sshd_.stop();
  auto executor = std::make_shared<SSHExecutor>(keyLogin());
  Outcome outcome = executor->run({}, cmd("true"));
  EXPECT_THAT(outcome.error, Succeeded());
  EXPECT_EQ(outcome.result.exitCode, 255);
  EXPECT_THAT(outcome.result.standardError, HasSubstr("Connection refused"));

  files::RemoteFileSystem files(executor);
  Expected<std::string> content = files.readFile({}, "/etc/hostname");
  // This has to end the test if a value came back, because the lines below read error().
  ASSERT_FALSE(content.has_value());
  EXPECT_FALSE(content.error().is(kFileNotFound)) << content.error().message();
  EXPECT_THAT(content.error().message(), HasSubstr("255"));
  Expected<bool> exists = files.exists({}, "/etc/hostname");
  EXPECT_THAT(exists, FailedWith("255"));
}

}  // namespace
}  // namespace qel::exec
