// On fresh hosts: a dry run leaves them exactly as they were, and a real run stopped with Ctrl-C
// twice in the middle of a package installation ends within seconds and leaves no process of its
// own behind, neither on the installer's machine nor on the host.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/deployment.h"
#include "e2e/host_state.h"

namespace qel::e2e {
namespace {

namespace fs = std::filesystem;

// Whether apt-get is installing the tools on the host with the given PID namespace. The hosts'
// processes are visible in this machine's /proc, which is read far faster than a command run
// inside the host.
bool installingTools(const std::string& pidNamespace) {
  using namespace std::string_view_literals;
  constexpr std::string_view kCommand = "apt-get\0-y\0install\0expect\0"sv;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    if (!commandLineOf(entry.path()).starts_with(kCommand)) continue;
    std::error_code gone;
    if (fs::read_symlink(entry.path() / "ns" / "pid", gone).string() == pidNamespace) return true;
  }
  return false;
}

TEST(DryRunAndInterruptTest, DryRunChangesNothingAndInterruptedRunLeavesNoProcess) {
  if (std::string reason = cannotBootHosts(); !reason.empty()) GTEST_SKIP() << reason;
  Testbed bed({"server1", "node1"});
  ASSERT_TRUE(bed.ready());
  const Host& server = bed.host(0);
  const Host& node = bed.host(1);
  Secrets secrets;
  std::string deployment = writeDeployment(bed, secrets);

  auto serverBefore = changes(bed.upperDir(server));
  auto nodeBefore = changes(bed.upperDir(node));
  InstallerOutcome dryRun = runInstaller(bed, {"-deployment", deployment, "-dry-run"});
  ASSERT_EQ(dryRun.exitStatus, 0) << dryRun.out << dryRun.err;
  EXPECT_NE(dryRun.out.find("\nupdated: [server1] Add package repository\n"), std::string::npos)
      << dryRun.out;
  EXPECT_NE(dryRun.out.find("\nskipped: [server1] Login to the Server (dry-run)\n"),
            std::string::npos)
      << dryRun.out;
  EXPECT_NE(dryRun.out.find("\nskipped: [node1] Register the Node (dry-run)\n"), std::string::npos)
      << dryRun.out;
  EXPECT_EQ(differences(serverBefore, changes(bed.upperDir(server))), std::vector<std::string>{});
  EXPECT_EQ(differences(nodeBefore, changes(bed.upperDir(node))), std::vector<std::string>{});

  std::string serverProcesses = bed.pidNamespace(server);
  ASSERT_TRUE(serverProcesses.starts_with("pid:[")) << serverProcesses;
  InstallerProcess run(bed, {"-deployment", deployment});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool installing = false;
  while (!(installing = installingTools(serverProcesses)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(installing) << "the package installation never started";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run.signal(SIGINT);
  // The first Ctrl-C waits for the installation; the second, once the first was taken, kills it.
  ASSERT_TRUE(run.waitForOutput("stopping: waiting for [server1] Install expect and firewalld (",
                                std::chrono::seconds(10)))
      << run.output();
  auto interrupted = std::chrono::steady_clock::now();
  run.signal(SIGINT);
  InstallerOutcome outcome = run.wait(std::chrono::seconds(30));
  double secondsToExit =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - interrupted).count();
  EXPECT_EQ(outcome.exitStatus, 1) << outcome.out << outcome.err;
  EXPECT_LT(secondsToExit, 5.0);
  // The killed apt-get's output is part of the message, which ends with the cancellation. Its
  // process group had SIGTERM first and SIGKILL two seconds later.
  EXPECT_TRUE(outcome.err.starts_with("qel-installer: Install expect and firewalld: "))
      << outcome.err;
  EXPECT_TRUE(outcome.err.ends_with(": context canceled\n")) << outcome.err;
  EXPECT_TRUE(outcome.out.ends_with("\nfailed: [server1] Install expect and firewalld\n"))
      << outcome.out;
  EXPECT_EQ(localProcessesOfRun(bed), "");
  // Without its client, a remote command learns of the end when it next writes to the closed
  // connection: allow it a few seconds.
  std::string leftOver;
  for (int attempt = 0; attempt < 40; ++attempt) {
    leftOver = sessionProcesses(bed, server);
    if (leftOver.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(leftOver, "") << "processes of the interrupted run still running on " << server.name;
}

}  // namespace
}  // namespace qel::e2e
