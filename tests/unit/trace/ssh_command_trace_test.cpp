#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/ssh_executor.h"
#include "support/error_matchers.h"
#include "trace/text_trace.h"
#include "unit/exec/recording_executor.h"

namespace qel::trace {
namespace {

using exec::cmd;
using exec::Command;
using exec::RecordingExecutor;
using exec::SSHExecutor;
using qel::testing::Succeeded;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(SSHExecutorTraceTest, SharedConnectionShowsInTheTrace) {
  SSHExecutor executor({.host = "db1",
                        .user = "deploy",
                        .port = "2222",
                        .sshArgs = "-o ControlMaster=no",
                        .password = "pw",
                        .multiplex = exec::Multiplex::kMaster});
  executor.config.controlPath = "/tmp/qel-ssh-x/0.sock";
  std::ostringstream trace;
  auto local = std::make_shared<RecordingExecutor>();
  executor.local = local;
  executor.debug = std::make_shared<TextTrace>(&trace);
  ASSERT_THAT(executor.run({}, cmd("true")).error, Succeeded());
  EXPECT_THAT(trace.str(), HasSubstr("    shared_connection: true\n"));
  ASSERT_EQ(local->commands.size(), 1u);
  EXPECT_THAT(local->commands[0].args, Contains("ControlMaster=auto"));
  EXPECT_EQ(local->commands[0].args[0], "sshpass");
}

TEST(SSHExecutorTraceTest, PasswordTravelsOnlyInTheEnvironmentAndIsMaskedInTheTrace) {
  std::ostringstream trace;
  auto local = std::make_shared<RecordingExecutor>();
  SSHExecutor executor({.host = "h", .user = "u", .privateKeyFile = "/k", .password = "s3cr3t!"},
                       local, std::make_shared<TextTrace>(&trace));
  Command command = cmd("cat", "-");
  command.standardInput = "input";
  command.dir = "/ignored";
  ASSERT_THAT(executor.run({}, command).error, Succeeded());

  ASSERT_EQ(local->commands.size(), 1u);
  const Command& client = local->commands[0];
  EXPECT_THAT(client.args, ElementsAre("sshpass", "-e", "ssh", "-o", "BatchMode=no", "-i", "/k",
                                       "u@h", "'cat' '-'"));
  for (const std::string& arg : client.args) EXPECT_THAT(arg, Not(HasSubstr("s3cr3t")));
  EXPECT_EQ(client.env, (std::map<std::string, std::string>{{"SSHPASS", "s3cr3t!"}}));
  EXPECT_EQ(client.standardInput, "input");
  EXPECT_EQ(client.dir, "");

  EXPECT_EQ(trace.str(),
            "DEBUG module=ssh-command\n"
            "  params:\n"
            "    common_args: \n"
            "    elevate: false\n"
            "    extra_args: \n"
            "    host: h\n"
            "    password: ***\n"
            "    port: \n"
            "    private_key_file: ***\n"
            "    remote_command: 'cat' '-'\n"
            "    run_as_user: \n"
            "    shared_connection: false\n"
            "    ssh_args: \n"
            "    ssh_executable: \n"
            "    user: u\n");
}

}  // namespace
}  // namespace qel::trace
