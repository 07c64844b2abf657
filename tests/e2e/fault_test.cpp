// Faults on booted hosts, one after another on the same pair: the connection dropped while a file
// is being written, a full file system under the file, the SSH server stopped between two steps,
// and SIGINT at random points of a fresh installation, which a final run then completes. Last, the
// installed Node's host no longer knows its service user by name, and the ownership step fails.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "e2e/deployment.h"
#include "e2e/host_state.h"
#include "support/report_lines.h"

namespace qel::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kSourcesDir = "/etc/apt/sources.list.d";
const std::string kRepositoryName = std::filesystem::path(kRepositoryFile).filename();
// What the repository source held before the run: other bytes than the run writes, and more of
// them.
const std::string kOldRepository = "# kept from an earlier installation\n" + kRepositoryLine + "\n";

// An ssh client that fails on request, standing in front of the counting wrapper. It can hold one
// invocation back until the test releases it, or give one invocation only the first bytes of its
// standard input while keeping the stream open, so that the remote command waits for the rest as
// it would on a stalled connection. Each request applies once, to the first invocation whose
// arguments contain the request's text.
class FaultySsh {
 public:
  explicit FaultySsh(const qel::testing::TempDir& dir) : control_(dir / "faults") {
    std::filesystem::create_directories(control_);
    std::string counter = InstallerProcess::writeSshCounter(dir);
    path_ = dir.writeStub("ssh-faults", fmt::format(R"sh(control='{}'
counter='{}'
arguments="$*"
requested() {{
  [ -f "$control/$1" ] && printf '%s\n' "$arguments" | grep -qF -- "$(sed -n 1p "$control/$1")"
}}
if requested hold; then
  rm -f "$control/hold"
  : >"$control/held"
  until [ -e "$control/release" ] || [ ! -d "$control" ]; do sleep 0.05; done
  rm -f "$control/release" "$control/held"
fi
if requested cut; then
  bytes=$(sed -n 2p "$control/cut")
  rm -f "$control/cut"
  mkfifo "$control/input"
  "$counter" "$@" <"$control/input" &
  client=$!
  exec 3>"$control/input"
  rm -f "$control/input"
  head -c "$bytes" >&3
  wait "$client"
  exit
fi
exec "$counter" "$@"
)sh",
                                                    control_, counter));
  }

  const std::string& path() const { return path_; }

  void holdBefore(const std::string& text) const { write("hold", text + "\n"); }
  bool waitUntilHeld(Clock::duration limit) const {
    return eventually([&] { return std::filesystem::exists(control_ + "/held"); }, limit, 20ms);
  }
  void release() const { write("release", ""); }

  void cutInput(const std::string& text, std::size_t bytes) const {
    write("cut", fmt::format("{}\n{}\n", text, bytes));
  }

 private:
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(control_ + "/" + name, std::ios::binary) << content;
  }

  std::string control_;
  std::string path_;
};

std::string sourcesDirEntries(const Testbed& bed, const Host& host) {
  return bed.exec(host, "ls -A " + kSourcesDir).standardOutput;
}

// The size of the file that a write of the repository source puts beside it, as the host's overlay
// shows it; -1 while there is none.
std::intmax_t temporaryRepositoryFileSize(const Testbed& bed, const Host& host) {
  std::error_code absent;
  for (const auto& entry :
       std::filesystem::directory_iterator(bed.upperDir(host) + kSourcesDir, absent)) {
    if (!entry.path().filename().string().starts_with("." + kRepositoryName + ".qel-")) continue;
    std::error_code gone;
    auto size = std::filesystem::file_size(entry.path(), gone);
    if (!gone) return static_cast<std::intmax_t>(size);
  }
  return -1;
}

std::string lastLine(const std::string& text) {
  std::string trimmedText = trimmed(text);
  return trimmedText.substr(trimmedText.rfind('\n') + 1);
}

void connectionDroppedMidWrite(const Testbed& bed, const FaultySsh& ssh,
                               const std::string& deployment) {
  SCOPED_TRACE("connection dropped in the middle of a file write");
  const Host& server = bed.host(0);
  ASSERT_EQ(bed.exec(server, "cat >" + kRepositoryFile, kOldRepository).exitCode, 0);
  // The Server's repository source is the first file that the run writes.
  constexpr std::size_t kBytesThrough = 10;
  ssh.cutInput(".qel-XXXXXX", kBytesThrough);

  InstallerProcess run(bed, {"-deployment", deployment});
  ASSERT_TRUE(eventually([&] { return temporaryRepositoryFileSize(bed, server) == kBytesThrough; },
                         60s, 20ms))
      << run.output();
  // The connection ends on the host's side: its session processes die, the SSH server stays.
  ASSERT_EQ(bed.exec(server, "pkill -KILL -f '^sshd: deployer'").exitCode, 0);
  InstallerOutcome outcome = run.wait(60s);
  std::cout << "dropped connection: " << outcome.err;

  EXPECT_EQ(outcome.exitStatus, 1) << outcome.out << outcome.err;
  EXPECT_TRUE(outcome.err.starts_with(
      "qel-installer: Add package repository: remote write file failed with exit "
      "code 255: "))
      << outcome.err;
  EXPECT_TRUE(outcome.out.ends_with("\nfailed: [server1] Add package repository\n")) << outcome.out;
  EXPECT_EQ(localProcessesOfRun(bed), "");
  EXPECT_EQ(sessionProcessesAfterGrace(bed, server), "");
  EXPECT_EQ(hostFile(bed, server, kRepositoryFile), kOldRepository);
  EXPECT_EQ(sourcesDirEntries(bed, server), kRepositoryName + "\n");
}

void fullFileSystem(const Testbed& bed, const std::string& deployment) {
  SCOPED_TRACE("full file system");
  const Host& server = bed.host(0);
  // A small file system of its own on the sources directory, holding the old source and then
  // filled up to the last block.
  exec::Result filled =
      bed.exec(server,
               fmt::format(R"(set -e
mount -t tmpfs -o size=64k,mode=0755 qel-full {dir}
cat >{file}
dd if=/dev/zero of={dir}/filler bs=4096 2>/dev/null || true
if head -c 1 /dev/zero >>{dir}/filler 2>/dev/null; then echo "{dir} is not full" >&2; exit 1; fi)",
                           fmt::arg("dir", kSourcesDir), fmt::arg("file", kRepositoryFile)),
               kOldRepository);
  ASSERT_EQ(filled.exitCode, 0) << filled.standardError;

  InstallerOutcome outcome = runInstaller(bed, {"-deployment", deployment});
  std::cout << "full file system: " << outcome.err;
  EXPECT_EQ(outcome.exitStatus, 1) << outcome.out << outcome.err;
  EXPECT_TRUE(
      outcome.err.starts_with("qel-installer: Add package repository: remote write file failed"))
      << outcome.err;
  EXPECT_NE(outcome.err.find("No space left on device"), std::string::npos) << outcome.err;
  EXPECT_TRUE(outcome.out.ends_with("\nfailed: [server1] Add package repository\n")) << outcome.out;
  EXPECT_EQ(hostFile(bed, server, kRepositoryFile), kOldRepository);
  EXPECT_EQ(sourcesDirEntries(bed, server), kRepositoryName + "\nfiller\n");
  EXPECT_EQ(bed.exec(server, "umount " + kSourcesDir).exitCode, 0);
}

void sshServerStoppedBetweenSteps(const Testbed& bed, const FaultySsh& ssh,
                                  const std::string& deployment) {
  SCOPED_TRACE("SSH server stopped between two steps");
  const Host& server = bed.host(0);
  // The package metadata refresh, the step after the repository source.
  ssh.holdBefore("--error-on=any");
  InstallerProcess run(bed, {"-deployment", deployment});
  ASSERT_TRUE(ssh.waitUntilHeld(60s)) << run.output();
  ASSERT_EQ(bed.exec(server, "systemctl stop ssh.service").exitCode, 0);
  auto before = changes(bed.upperDir(server));
  ssh.release();
  InstallerOutcome outcome = run.wait(60s);
  std::cout << "SSH server stopped: " << outcome.err;

  EXPECT_EQ(outcome.exitStatus, 1) << outcome.out << outcome.err;
  EXPECT_TRUE(outcome.err.starts_with("qel-installer: Refresh package metadata: ")) << outcome.err;
  EXPECT_NE(
      outcome.err.find("ssh: connect to host " + server.address + " port 22: Connection refused"),
      std::string::npos)
      << outcome.err;
  EXPECT_TRUE(outcome.out.ends_with(
      "\nupdated: [server1] Add package repository\n" +
      qel::testing::stepLines("server1", "Refresh package metadata", "failed")))
      << outcome.out;
  EXPECT_EQ(differences(before, changes(bed.upperDir(server))), std::vector<std::string>{});
  EXPECT_EQ(hostFile(bed, server, kRepositoryFile), kRepositoryLine + "\n");
  ASSERT_EQ(bed.exec(server, "systemctl start ssh.service").exitCode, 0);
}

// The seed of the interrupt points: QEL_E2E_SEED replays a run, otherwise a fresh one.
std::uint32_t interruptSeed() {
  if (const char* given = std::getenv("QEL_E2E_SEED"))
    return static_cast<std::uint32_t>(std::stoul(given));
  return std::random_device{}();
}

void interruptedAtRandomPointsThenCompleted(const Testbed& bed, const std::string& deployment,
                                            const Secrets& secrets) {
  SCOPED_TRACE("SIGINT at random points, then a complete run");
  // Two points among the connections to each host. A run on installed hosts connects 28 times to
  // the Server and 15 times to the Node (a fresh one more often): every point lies below, so that
  // each run is still working when its signal comes.
  const struct {
    std::size_t host;
    std::size_t first, last;
  } kPoints[] = {{0, 1, 13}, {0, 14, 26}, {1, 1, 7}, {1, 8, 13}};
  // A stop lets the command under way finish (a package installation, the Server's first-time
  // configuration), and ends a pause between two login attempts at once.
  constexpr double kSecondsToExit = 60;
  std::uint32_t seed = interruptSeed();
  std::cout << "interrupt points from seed " << seed << " (QEL_E2E_SEED=" << seed
            << " replays them)\n";
  ::testing::Test::RecordProperty("interrupt seed", std::to_string(seed));
  std::mt19937 random(seed);

  for (const auto& point : kPoints) {
    const Host& host = bed.host(point.host);
    std::size_t connection =
        std::uniform_int_distribution<std::size_t>(point.first, point.last)(random);
    auto delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 500)(random));
    std::string where =
        fmt::format("SIGINT {} ms after connection {} to {}", delay.count(), connection, host.name);
    SCOPED_TRACE(where);

    InstallerProcess run(bed, {"-deployment", deployment});
    auto connections = [&] {
      return static_cast<std::size_t>(std::ranges::count(run.sshDestinations(), host.address));
    };
    ASSERT_TRUE(
        eventually([&] { return connections() >= connection || !run.running(); }, 5min, 10ms));
    std::this_thread::sleep_for(delay);
    ASSERT_TRUE(run.running()) << "the run ended before its signal\n" << run.output();
    auto interrupted = Clock::now();
    run.signal(SIGINT);
    InstallerOutcome outcome = run.wait(90s);
    double secondsToExit = std::chrono::duration<double>(Clock::now() - interrupted).count();
    std::cout << fmt::format("{}: exit {} after {:.1f} s, report ends \"{}\"\n", where,
                             outcome.exitStatus, secondsToExit, lastLine(outcome.out));

    EXPECT_EQ(outcome.exitStatus, 1) << outcome.out << outcome.err;
    EXPECT_LT(secondsToExit, kSecondsToExit);
    EXPECT_TRUE(outcome.err == "qel-installer: context canceled\n" ||
                (outcome.err.starts_with("qel-installer: ") &&
                 outcome.err.ends_with(": context canceled\n")))
        << outcome.err;
    EXPECT_EQ(localProcessesOfRun(bed), "");
    for (std::size_t host = 0; host < 2; ++host) {
      EXPECT_EQ(sessionProcessesAfterGrace(bed, bed.host(host)), "")
          << "processes of the interrupted run still running on " << bed.host(host).name;
    }
  }

  InstallerOutcome complete = runInstaller(bed, {"-deployment", deployment});
  std::cout << fmt::format("complete run: {:.1f} s, {} ssh invocations\n", complete.seconds,
                           complete.sshInvocations);
  ASSERT_EQ(complete.exitStatus, 0) << complete.out << complete.err;
  EXPECT_EQ(complete.err, "");
  // The Node's service comes last: its start, and the watch that follows when this run started it.
  EXPECT_TRUE(lastLine(complete.out).ends_with(": [node1] Start and enable the Node service") ||
              lastLine(complete.out) == "unchanged: [node1] Check that the Node service stays up")
      << complete.out;
  EXPECT_EQ(serverNodes(bed, bed.host(0), secrets.adminPass),
            R"({"nodes": [")" + bed.host(1).name + R"("]})");
}

// The service user and group renamed away on the installed Node's host, keeping their ids: the
// staging directory is still theirs by number, but the ownership check cannot resolve the name it
// is given. The step must fail with find's words rather than pass for a directory it could not
// check, and leave the directory as it was. The names are given back afterwards.
void serviceUserUnknownFailsTheOwnershipStep(const Testbed& bed, const Secrets& secrets) {
  SCOPED_TRACE("service user unknown on the Node's host");
  const Host& node = bed.host(1);
  auto owner = [&] {
    return bed.exec(node, "stat -c '%U:%G %u:%g' /mervanth_data").standardOutput;
  };
  auto accounts = [&] { return bed.exec(node, "cat /etc/passwd /etc/group").standardOutput; };
  const std::string ownerBefore = owner();
  ASSERT_TRUE(ownerBefore.starts_with("mervanth:mervanth ")) << ownerBefore;
  const std::string accountsBefore = accounts();
  ASSERT_EQ(bed.exec(node,
                     "sed -i 's/^mervanth:/mervanth-renamed:/' /etc/passwd /etc/group &&"
                     " ! getent passwd mervanth && ! getent group mervanth")
                .exitCode,
            0);

  // The Node alone: the Server has nothing to do with the Node's users. This replaces the pair's
  // deployment file, which no later run uses.
  std::string nodeOnly = writeDeployment(bed, secrets, {.withServer = false});
  InstallerOutcome outcome = runInstaller(bed, {"-deployment", nodeOnly});
  std::cout << fmt::format("service user unknown: {:.1f} s, {}", outcome.seconds, outcome.err);
  EXPECT_EQ(
      bed.exec(node, "sed -i 's/^mervanth-renamed:/mervanth:/' /etc/passwd /etc/group").exitCode,
      0);

  EXPECT_EQ(outcome.exitStatus, 1) << outcome.out << outcome.err;
  // find names the user in the locale's quotes.
  EXPECT_TRUE(RE2::FullMatch(outcome.err,
                             "qel-installer: Create staging space directory: find failed with "
                             "exit code 1: find: ('|‘)mervanth('|’) is not the name of a known "
                             "user\n"))
      << outcome.err;
  // The package is in place, so its installation does not bring the user back before the check.
  EXPECT_TRUE(outcome.out.ends_with(qel::testing::stepLines(
      node.name,
      {{"Install the Node", "unchanged"}, {"Create staging space directory", "failed"}})))
      << outcome.out;
  // The same ids, and with the names given back the same names.
  EXPECT_EQ(owner(), ownerBefore);
  EXPECT_EQ(accounts(), accountsBefore);
}

TEST(FaultTest, FaultsKeepOldFilesAndLeaveNothingBehindAndARerunCompletes) {
  if (std::string reason = cannotBootHosts(); !reason.empty()) GTEST_SKIP() << reason;
  Testbed bed({"server1", "node1"});
  ASSERT_TRUE(bed.ready());
  FaultySsh ssh(bed.dir());
  Secrets secrets;
  // A client per command, each with a connection of its own: the faults are aimed at single
  // commands' clients.
  std::string deployment = writeDeployment(
      bed, secrets, {.sshProgram = ssh.path(), .moreVars = {{"qeli_ssh_multiplex", "no"}}});

  ASSERT_NO_FATAL_FAILURE(connectionDroppedMidWrite(bed, ssh, deployment));
  ASSERT_NO_FATAL_FAILURE(fullFileSystem(bed, deployment));
  ASSERT_NO_FATAL_FAILURE(sshServerStoppedBetweenSteps(bed, ssh, deployment));
  ASSERT_NO_FATAL_FAILURE(interruptedAtRandomPointsThenCompleted(bed, deployment, secrets));
  serviceUserUnknownFailsTheOwnershipStep(bed, secrets);
}

}  // namespace
}  // namespace qel::e2e
