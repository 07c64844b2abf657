// One shared SSH connection per target with a client per command (qeli_ssh_multiplex: master),
// against a real sshd: who opens the master, who reuses it, and that nothing of it is left once the
// run is over, however the run ended.

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/local_executor.h"
#include "exec/shared_connections.h"
#include "output/report_writer.h"
#include "run/deployment_run.h"
#include "run/target_connection.h"
#include "support/error_matchers.h"
#include "support/local_processes.h"
#include "support/secret_audit.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"
#include "trace/text_trace.h"
#include "util/format.h"

namespace qel::run {
namespace {

using config::Vars;
using qel::testing::processesMentioning;
using qel::testing::Succeeded;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kAdminPass = "multiplex-admin-secret";

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class SSHMultiplexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sshd_.ready()) << sshd_.log();
    audit_.add("SSH password", sshd_.password());
    audit_.add("admin password", kAdminPass);
    // Runs the real client and notes every control socket it is given, one line per invocation.
    // For the remote command hostname, which comes after the first command has opened the master,
    // it notes its parent and waits when asked to, so that a test can interrupt the run then.
    client_ =
        dir_.writeStub("ssh", fmt::format(R"(
for arg; do
  case "$arg" in ControlPath=*) echo "${{arg#ControlPath=}}" >> '{0}';; esac
  last=$arg
done
if [ "$last" = "'hostname'" ] && [ -e '{1}' ]; then
  echo $PPID > '{2}.tmp' && mv '{2}.tmp' '{2}'
  exec sleep 30
fi
exec ssh "$@"
)",
                                          dir_ / "control-paths", dir_ / "hold", dir_ / "held"));
  }

  ValueMap keyLogin() const {
    ValueMap vars = sshd_.keyLoginVars();
    vars.insert({{"qeli_ssh_executable", client_}, {"qeli_ssh_multiplex", "master"}});
    return vars;
  }

  ValueMap passwordLogin() const {
    ValueMap vars = sshd_.passwordLoginVars();
    vars.insert({{"qeli_ssh_executable", client_}, {"qeli_ssh_multiplex", "master"}});
    return vars;
  }

  std::vector<std::string> controlPaths() const {
    std::vector<std::string> paths;
    std::istringstream in(dir_.read("control-paths"));
    for (std::string line; std::getline(in, line);) paths.push_back(line);
    return paths;
  }

  // Nothing of the shared connections is left: no socket directory, no client, no master.
  void expectAllClosed(const std::string& directory) const {
    ASSERT_THAT(directory, StartsWith("/tmp/qel-ssh-"));
    EXPECT_FALSE(std::filesystem::exists(directory));
    EXPECT_THAT(processesMentioning(directory), ::testing::IsEmpty());
  }

  // A deployment with one target, written in dir_; the variables are plain texts.
  std::string writeDeployment(const ValueMap& vars, const std::string& component) const {
    std::string text = "targets:\n  backup1:\n    vars:\n";
    for (const auto& [name, value] : vars) {
      text += fmt::format("      {}: \"{}\"\n", name, formatValue(value));
    }
    text += "      admin_pass: " + kAdminPass + "\n      server_fqdn: backup.example.test\n";
    text += "deployments:\n  - targets: [backup1]\n    components: [" + component + "]\n";
    return dir_.write("deployment.yml", text);
  }

  testing::TempDir dir_;
  testing::SshdServer sshd_;
  std::string client_;
  testing::SecretAudit audit_;
};

// Two targets, one logging in with a key and raising privileges with sudo, one with a password
// through sshpass: each gets one master, which its probe, command runner and file access all use.
TEST_F(SSHMultiplexTest, OneMasterPerTargetReusedByEveryCommand) {
  std::ostringstream trace;
  auto debug = std::make_shared<trace::TextTrace>(&trace);
  exec::SharedConnections connections;
  ValueMap elevated = keyLogin();
  elevated["qeli_elevate"] = true;
  Expected<TargetConnection> key =
      openTarget({}, "key", Vars(elevated), false, debug, &connections);
  ASSERT_THAT(key, Succeeded()) << sshd_.log();
  Expected<TargetConnection> password =
      openTarget({}, "password", Vars(passwordLogin()), false, debug, &connections);
  ASSERT_THAT(password, Succeeded()) << sshd_.log();

  std::string directory = connections.directory();
  struct stat info {};
  ASSERT_EQ(stat(directory.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  for (int i = 0; i < 3; ++i) {
    exec::Outcome outcome = key->exec->run({}, exec::cmd("id", "-u"));
    EXPECT_EQ(outcome.result.standardOutput, "0\n") << outcome.result.standardError;
    outcome = password->exec->run({}, exec::cmd("id", "-un"));
    EXPECT_EQ(outcome.result.standardOutput, "qel-pass\n") << outcome.result.standardError;
  }
  EXPECT_TRUE(key->fs->exists({}, "/etc/os-release").value_or(false));
  EXPECT_THAT(password->fs->readFile({}, "/etc/hostname"), Succeeded());

  std::string log = sshd_.log();
  EXPECT_EQ(occurrences(log, "Accepted publickey for qel-key"), 1u) << log;
  EXPECT_EQ(occurrences(log, "Accepted password for qel-pass"), 1u) << log;
  std::vector<std::string> paths = controlPaths();
  ASSERT_EQ(paths.size(), 2u * (3 + 3 + 1));
  EXPECT_EQ(std::ranges::count(paths, paths.front()), 3 + 3 + 1);
  EXPECT_THAT(paths.front(), StartsWith(directory + "/"));
  EXPECT_THAT(trace.str(), HasSubstr("shared_connection: true"));
  audit_.check("the trace", trace.str());

  connections.close();
  expectAllClosed(directory);
  EXPECT_EQ(connections.directory(), "");
}

TEST_F(SSHMultiplexTest, WithoutTheVariableEveryCommandConnects) {
  exec::SharedConnections connections;
  ValueMap vars = keyLogin();
  vars.erase("qeli_ssh_multiplex");
  Expected<TargetConnection> opened =
      openTarget({}, "key", Vars(vars), false, nullptr, &connections);
  ASSERT_THAT(opened, Succeeded());
  EXPECT_EQ(opened->exec->run({}, exec::cmd("true")).result.exitCode, 0);
  EXPECT_EQ(occurrences(sshd_.log(), "Accepted publickey for qel-key"), 4u);
  EXPECT_TRUE(controlPaths().empty());
  EXPECT_EQ(connections.directory(), "");
}

// The run ends with an error after the target was connected: the missing defaults file of the
// component is noticed only when the component is reached.
TEST_F(SSHMultiplexTest, FailedRunClosesTheConnection) {
  testing::TempDir noDefaults;
  std::ostringstream out;
  auto report = std::make_shared<output::ReportWriter>(out);
  Error error = run({}, Options{.deploymentPath = writeDeployment(keyLogin(), "node"),
                                .defaultsDir = noDefaults.path().string(),
                                .readers = {report},
                                .traceStreams = report})
                    .error;
  ASSERT_TRUE(error);
  EXPECT_THAT(error.message(), StartsWith("load defaults for component node: "));
  audit_.check("the error", error.message());
  audit_.check("standard output", out.str());
  std::vector<std::string> paths = controlPaths();
  ASSERT_EQ(paths.size(), 3u + 2) << "three fact commands, then check and exit";
  EXPECT_EQ(occurrences(sshd_.log(), "Accepted publickey for qel-key"), 1u);
  expectAllClosed(std::filesystem::path(paths.front()).parent_path());
}

// Ctrl-C with no grace while a remote command runs: the command is killed at once, the program
// ends through its error line, and the master that the first command left running is closed all
// the same.
TEST_F(SSHMultiplexTest, InterruptedProgramClosesTheConnection) {
  dir_.write("hold", "");
  std::string deployment = writeDeployment(keyLogin(), "server");
  std::jthread interrupter([&](std::stop_token stop) {
    while (!std::filesystem::exists(dir_ / "held")) {
      if (stop.stop_requested()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_t installer = 0;
    std::ifstream(dir_ / "held") >> installer;
    if (installer > 0) kill(installer, SIGINT);
  });
  exec::Outcome program =
      exec::LocalExecutor().run({}, exec::cmd(QEL_BINARY_DIR "/qel-installer", "-dry-run",
                                              "-stop-grace", "0s", "-deployment", deployment));
  interrupter.request_stop();
  interrupter.join();

  ASSERT_TRUE(std::filesystem::exists(dir_ / "held")) << program.result.standardError;
  EXPECT_EQ(program.result.exitCode, 1);
  EXPECT_THAT(program.result.standardError, StartsWith("qel-installer: collect platform info"));
  EXPECT_THAT(program.result.standardError, EndsWith("context canceled\n"));
  audit_.check("standard output", program.result.standardOutput);
  audit_.check("standard error", program.result.standardError);
  std::vector<std::string> paths = controlPaths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(occurrences(sshd_.log(), "Accepted publickey for qel-key"), 1u);
  expectAllClosed(std::filesystem::path(paths.front()).parent_path());
}

}  // namespace
}  // namespace qel::run
