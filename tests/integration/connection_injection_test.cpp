// Connection variables that carry shell and Tcl text, against a real sshd on 127.0.0.1, which makes
// this machine the target as well: a password of that kind logs in through sshpass, a run-as user
// reaches sudo as one word, and a user or host that the ssh client reads as an option connects
// nowhere. None of the text runs.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "exec/local_executor.h"
#include "run/target_connection.h"
#include "support/error_matchers.h"
#include "support/injection_canaries.h"
#include "support/secret_audit.h"
#include "support/sshd_server.h"
#include "trace/text_trace.h"

namespace qel::run {
namespace {

using config::Vars;
using qel::testing::FailedWith;
using qel::testing::Succeeded;
using ::testing::StartsWith;

class ConnectionInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sshd_.ready()) << sshd_.log();
    testing::takeLocalCanaries();
  }

  void TearDown() override {
    EXPECT_EQ(testing::takeLocalCanaries(), std::vector<std::string>{}) << "text of a variable ran";
  }

  testing::SshdServer sshd_;
};

TEST_F(ConnectionInjectionTest, PasswordWithShellTextLogsIn) {
  // chpasswd reads one line per account, so this password holds no line break.
  const std::string password = "pass-7c1f09e2" + testing::injectionPayloads("password");
  exec::Outcome changed = exec::LocalExecutor().run(
      {}, exec::Command{{"chpasswd"}, "", {}, sshd_.passwordUser() + ":" + password + "\n"});
  ASSERT_EQ(changed.result.exitCode, 0) << changed.result.standardError;

  ValueMap vars = sshd_.passwordLoginVars();
  vars["qeli_password"] = password;
  std::ostringstream trace;
  Expected<TargetConnection> opened =
      openTarget({}, "backup1", Vars(vars), false, std::make_shared<trace::TextTrace>(&trace));
  ASSERT_THAT(opened, Succeeded()) << sshd_.log();
  exec::Outcome outcome = opened->exec->run({}, exec::cmd("id", "-un"));
  EXPECT_EQ(outcome.result.standardOutput, "qel-pass\n") << outcome.result.standardError;

  testing::SecretAudit audit;
  audit.add("SSH password", "pass-7c1f09e2");
  audit.check("the trace", trace.str());
  audit.check("standard error", outcome.result.standardError);
}

TEST_F(ConnectionInjectionTest, RunAsUserWithShellTextIsOneUnknownUser) {
  ValueMap vars = sshd_.keyLoginVars();
  vars.insert({{"qeli_elevate", true},
               {"qeli_run_as_user", "nobody" + testing::injectionPayloads("user")}});
  Expected<TargetConnection> opened = openTarget({}, "backup1", Vars(vars), false, nullptr);
  EXPECT_THAT(opened, FailedWith(StartsWith("collect platform info for backup1: ")));
  EXPECT_THAT(opened, FailedWith("unknown user nobody [exec touch "));
}

// The ssh client reads a destination that starts with a dash as an option, and -oProxyCommand=...
// would run a command on this host as soon as the client connects. Such a value is refused before
// the client runs.
TEST_F(ConnectionInjectionTest, DestinationThatReadsAsAnOptionRunsNothing) {
  for (const char* variable : {"qeli_user", "qeli_host"}) {
    ValueMap vars = sshd_.keyLoginVars();
    if (std::string(variable) == "qeli_host") vars.erase("qeli_user");
    const std::string value =
        fmt::format("-oProxyCommand=touch /tmp/{}{}", testing::kCanaryPrefix, variable);
    vars[variable] = value;
    Expected<TargetConnection> opened = openTarget({}, "backup1", Vars(vars), false, nullptr);
    EXPECT_THAT(opened, FailedWith(fmt::format(R"(target "backup1": {} "{}" starts with "-", )"
                                               "which ssh would read as an option",
                                               variable, value)));
  }
}

}  // namespace
}  // namespace qel::run
