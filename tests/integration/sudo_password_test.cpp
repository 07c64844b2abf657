// sudo that asks for a password, with the real sshd and sudo of this host: the password reaches
// sudo when it asks and only then, through a client per command and through a session shell, and
// a refused password is tried once.

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "exec/shared_connections.h"
#include "run/target_connection.h"
#include "support/error_matchers.h"
#include "support/program_run.h"
#include "support/read_file.h"
#include "support/run_files.h"
#include "support/secret_audit.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"
#include "trace/text_trace.h"
#include "util/format.h"

namespace qel::run {
namespace {

using config::Vars;
using qel::testing::Succeeded;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// How a target's commands reach it: a client each, a session shell elevated as a whole, a session
// shell that elevates each command on its own.
struct Reaching {
  const char* name;
  const char* multiplex;
  bool perCommand;
};
constexpr Reaching kReachings[] = {
    {"client per command", "no", false},
    {"session shell", "yes", false},
    {"session shell, sudo per command", "yes", true},
};

class SudoPasswordTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sshd_.ready()) << sshd_.log(); }

  Vars elevated(const Reaching& reaching, const std::string& user,
                const std::string& password) const {
    Vars vars(sshd_.keyLoginVars());
    vars.set("qeli_user", user);
    vars.set("qeli_elevate", true);
    vars.set("qeli_elevate_password", password);
    vars.set("qeli_ssh_multiplex", reaching.multiplex);
    vars.set("qeli_elevate_per_command", reaching.perCommand);
    vars.set("qeli_connect_retries", 0);
    return vars;
  }

  // Failed password attempts that sudo logged.
  int failedAttempts() const {
    std::string log = testing::readFile(sshd_.sudoLog());
    int count = 0;
    for (std::size_t at = log.find("incorrect password attempt"); at != std::string::npos;
         at = log.find("incorrect password attempt", at + 1)) {
      ++count;
    }
    return count;
  }

  testing::SshdServer sshd_;
};

TEST_F(SudoPasswordTest, SudoGetsThePasswordWhenItAsksAndTheCommandItsOwnInput) {
  for (const Reaching& reaching : kReachings) {
    SCOPED_TRACE(reaching.name);
    std::ostringstream trace;
    exec::SharedConnections connections;
    Expected<TargetConnection> opened =
        openTarget({}, "backup1", elevated(reaching, sshd_.sudoPasswordUser(), sshd_.password()),
                   false, std::make_shared<trace::TextTrace>(&trace), &connections);
    ASSERT_THAT(opened, Succeeded());
    exec::Outcome id = opened->exec->run({}, exec::cmd("id", "-u"));
    EXPECT_EQ(id.result.standardOutput, "0\n") << id.result.standardError;
    exec::Command cat = exec::cmd("cat");
    cat.standardInput = "the command's own input\n";
    exec::Outcome echoed = opened->exec->run({}, cat);
    EXPECT_EQ(echoed.result.standardOutput, "the command's own input\n");
    EXPECT_EQ(echoed.result.standardError, "");
    testing::SecretAudit audit;
    audit.add("sudo password", sshd_.password());
    audit.check("trace", trace.str());
    audit.check("output", id.result.standardOutput + echoed.result.standardOutput);
  }
  EXPECT_EQ(failedAttempts(), 0);
  EXPECT_THAT(testing::readFile(sshd_.sudoLog()), HasSubstr("COMMAND="));
}

// Where sudo does not ask, the password never becomes the command's input: a file written from
// standard input is the same with and without it.
TEST_F(SudoPasswordTest, WhereSudoDoesNotAskThePasswordIsNeverInput) {
  const std::string content = "line one\nno line break at the end";
  for (const Reaching& reaching : kReachings) {
    SCOPED_TRACE(reaching.name);
    std::vector<std::string> written;
    for (const std::string password : {"", "a-password-set-for-nothing"}) {
      exec::SharedConnections connections;
      Expected<TargetConnection> opened =
          openTarget({}, "backup1", elevated(reaching, sshd_.keyUser(), password), false, nullptr,
                     &connections);
      ASSERT_THAT(opened, Succeeded());
      const std::string path = "/tmp/qel-sudo-password-test";
      ASSERT_THAT(opened->fs->writeFile({}, path, content, 0600), Succeeded());
      written.push_back(testing::readFile(path));
      std::remove(path.c_str());
    }
    EXPECT_EQ(written, std::vector<std::string>(2, content));
  }
}

TEST_F(SudoPasswordTest, ARefusedPasswordIsTriedOnceAndTheTargetFailsWithSudosWords) {
  int attempts = failedAttempts();
  for (const Reaching& reaching : kReachings) {
    SCOPED_TRACE(reaching.name);
    exec::SharedConnections connections;
    Expected<TargetConnection> opened =
        openTarget({}, "backup1", elevated(reaching, sshd_.sudoPasswordUser(), "not-the-password"),
                   false, nullptr, &connections);
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error().message(), AllOf(HasSubstr("collect platform info for backup1: "),
                                                HasSubstr("Sorry, try again."),
                                                HasSubstr("qeli_elevate_password was refused"),
                                                Not(HasSubstr("qel-installer sudo"))));
    EXPECT_EQ(failedAttempts(), ++attempts) << testing::readFile(sshd_.sudoLog());
  }
}

// The program as an operator runs it, with every output it has: the password shows in none of
// them, from the deployment file or typed at the terminal (a pseudo-terminal that expect drives).
class SudoPasswordProgramTest : public SudoPasswordTest {
 protected:
  // A dry run of the Node on this host, reached as qel-sudo, elevated; its own sudo password
  // unless ask.
  std::string deployment(bool ask) const {
    ValueMap vars = sshd_.keyLoginVars();
    vars["qeli_user"] = sshd_.sudoPasswordUser();
    vars["qeli_elevate"] = "yes";
    vars["qeli_ssh_multiplex"] = "yes";
    if (!ask) vars["qeli_elevate_password"] = sshd_.password();
    std::string text = "targets:\n  node1:\n    vars:\n";
    for (const auto& [key, value] : vars) {
      text += fmt::format("      {}: {}\n", key, nlohmann::json(formatValue(value)).dump());
    }
    text +=
        "deployments:\n  - targets: [node1]\n    components:\n      - name: node\n"
        "        vars:\n          server_fqdn: server.example.test\n"
        "          admin_pass: program-admin-secret\n";
    return dir_.write("deployment.yml", text);
  }

  // The run's outputs and files, audited; facts gathered through sudo mean that the component
  // started.
  void expectRunWithoutThePassword(const testing::ProgramRun& run) const {
    testing::SecretAudit audit;
    audit.add("sudo password", sshd_.password());
    audit.check("standard output", run.out);
    audit.check("standard error", run.err);
    audit.check("events", testing::readFile(dir_ / "events.jsonl"));
    audit.check("JUnit", testing::readFile(dir_ / "junit.xml"));
    std::vector<nlohmann::json> events = testing::checkedEvents(dir_ / "events.jsonl");
    EXPECT_THAT(testing::eventsNamed(events, "component_started"), ::testing::SizeIs(1))
        << run.out << run.err;
    EXPECT_EQ(failedAttempts(), 0);
    EXPECT_THAT(testing::readFile(sshd_.sudoLog()), HasSubstr("COMMAND=")) << "sudo let it run";
  }

  std::vector<std::string> outputs() const {
    return {"-events", dir_ / "events.jsonl", "-junit", dir_ / "junit.xml"};
  }

  testing::TempDir dir_;
  const std::string program_ = QEL_BINARY_DIR "/qel-installer";
};

TEST_F(SudoPasswordProgramTest, ThePasswordOfTheDeploymentFileShowsNowhereDebugIncluded) {
  std::vector<std::string> arguments{"-dry-run", "-debug", "-diff", "-deployment",
                                     deployment(false)};
  for (const std::string& output : outputs()) arguments.push_back(output);
  expectRunWithoutThePassword(testing::runProgram(program_, arguments));
}

TEST_F(SudoPasswordProgramTest, ThePasswordTypedAtTheTerminalShowsNowhere) {
  std::string script = dir_.write("answer.exp", R"(
set timeout 120
set password [lindex $argv 0]
spawn -noecho {*}[lrange $argv 1 end]
expect {
  "sudo password for the elevated targets: " { send "$password\r" }
  timeout { exit 101 }
  eof { exit 101 }
}
expect eof
exit [lindex [wait] 3]
)");
  std::vector<std::string> arguments{script,        sshd_.password(), program_,
                                     "-dry-run",    "-debug",         "-ask-elevate-password",
                                     "-deployment", deployment(true)};
  for (const std::string& output : outputs()) arguments.push_back(output);
  testing::ProgramRun run = testing::runProgram("expect", arguments);
  EXPECT_NE(run.status, 101) << run.out;
  expectRunWithoutThePassword(run);
}

}  // namespace
}  // namespace qel::run
