// On fresh hosts: a dry run leaves them exactly as they were, and a real run interrupted with
// SIGINT in the middle of a package installation ends at once and leaves no process of its own
// behind, neither on the installer's machine nor on the host.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/deployment.h"

namespace qel::e2e {
namespace {

namespace fs = std::filesystem;

// The host's own records of who logged in and what ran, which every SSH login adds to, whoever
// logs in: they are not changes that the run makes.
bool isLogOfLogins(const std::string& path) {
  return path == "var/log/wtmp" || path == "var/log/btmp" || path == "var/log/lastlog" ||
         path.starts_with("var/log/journal/");
}

// What the host changed since it was booted from the image: every entry of the overlay's upper
// directory with its type, owner, mode and content.
std::map<std::string, std::string> changes(const std::string& upper) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(upper); it != fs::recursive_directory_iterator(); ++it) {
    std::string path = fs::relative(it->path(), upper).string();
    if (isLogOfLogins(path)) continue;
    struct stat info {};
    if (lstat(it->path().c_str(), &info) != 0) continue;
    std::string entry = fmt::format("mode {:o} owner {}:{}", info.st_mode, info.st_uid, info.st_gid);
    if (S_ISREG(info.st_mode)) entry += " content " + readFile(it->path());
    if (S_ISLNK(info.st_mode)) entry += " target " + fs::read_symlink(it->path()).string();
    entries[path] = entry;
  }
  return entries;
}

std::vector<std::string> differences(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : after) {
    auto old = before.find(path);
    if (old == before.end()) paths.push_back("added " + path);
    else if (old->second != entry) paths.push_back("changed " + path);
  }
  for (const auto& [path, entry] : before) {
    if (!after.contains(path)) paths.push_back("removed " + path);
  }
  return paths;
}

// Processes on the host that belong to an SSH login session, as "pid command" lines.
std::string sessionProcesses(const Testbed& bed, const Host& host) {
  return bed.exec(host, R"sh(
for process in /proc/[0-9]*; do
  grep -q '/session-[0-9]*\.scope' "$process/cgroup" 2>/dev/null || continue
  [ "${process#/proc/}" = "$$" ] && continue
  printf '%s %s\n' "${process#/proc/}" "$(tr '\0' ' ' <"$process/cmdline")"
done)sh")
      .standardOutput;
}

// The command line of a process, empty when it has gone (reading /proc of a process that ends
// meanwhile fails, which the stream library would throw for).
std::string commandLineOf(const fs::path& process) {
  std::string text;
  int fd = ::open((process / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// Processes on this machine that the run started: every ssh client gets the known hosts file of
// the test among its options, and sshpass gets the ssh wrapper.
std::string localProcessesOfRun(const Testbed& bed) {
  std::string found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string commandLine = commandLineOf(entry.path());
    if (commandLine.find(bed.knownHostsFile()) == std::string::npos &&
        commandLine.find(bed.dir() / "ssh-counter") == std::string::npos) {
      continue;
    }
    std::ranges::replace(commandLine, '\0', ' ');
    found += name + " " + commandLine + "\n";
  }
  return found;
}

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
  InstallerOutcome dryRun = runInstaller(bed.dir(), {"-deployment", deployment, "-dry-run"});
  ASSERT_EQ(dryRun.exitStatus, 0) << dryRun.out << dryRun.err;
  EXPECT_NE(dryRun.out.find("\nupdated: [server1] Add package repository\n"), std::string::npos) << dryRun.out;
  EXPECT_NE(dryRun.out.find("\nskipped: [server1] Login to the Server (dry-run)\n"), std::string::npos) << dryRun.out;
  EXPECT_NE(dryRun.out.find("\nupdated: [node1] Register the Node\n"), std::string::npos) << dryRun.out;
  EXPECT_EQ(differences(serverBefore, changes(bed.upperDir(server))), std::vector<std::string>{});
  EXPECT_EQ(differences(nodeBefore, changes(bed.upperDir(node))), std::vector<std::string>{});

  std::string serverProcesses = bed.pidNamespace(server);
  ASSERT_TRUE(serverProcesses.starts_with("pid:[")) << serverProcesses;
  InstallerProcess run(bed.dir(), {"-deployment", deployment});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool installing = false;
  while (!(installing = installingTools(serverProcesses)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(installing) << "the package installation never started";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto interrupted = std::chrono::steady_clock::now();
  run.signal(SIGINT);
  InstallerOutcome outcome = run.wait(std::chrono::seconds(30));
  double secondsToExit = std::chrono::duration<double>(std::chrono::steady_clock::now() - interrupted).count();
  EXPECT_EQ(outcome.exitStatus, 1) << outcome.out << outcome.err;
  EXPECT_LT(secondsToExit, 5.0);
  // The killed apt-get's output is part of the message, which ends with the cancellation.
  EXPECT_TRUE(outcome.err.starts_with("qel-installer: Install expect and firewalld: ")) << outcome.err;
  EXPECT_TRUE(outcome.err.ends_with(": context canceled\n")) << outcome.err;
  EXPECT_TRUE(outcome.out.ends_with("\nfailed: [server1] Install expect and firewalld\n")) << outcome.out;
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
