// Stopping a run while a package's maintainer script runs on a booted host, with the stand-in Node
// package made slow by its test hook. Ctrl-C (and a SIGTERM after it) lets the package manager
// finish: the package is configured and the next run has nothing to repair. Ctrl-C twice, or a
// grace that runs out, kills it: the next run repairs dpkg's database when the kill left it
// mid-transaction, and completes. A live process holding dpkg's lock is left alone.

#include <signal.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/deployment.h"
#include "e2e/host_state.h"

namespace qel::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kRepairStep = "Repair the package database";

// The stand-in Node package's maintainer script takes seconds on host from now on; zero makes it
// quick again.
void slowPostinst(const Testbed& bed, const Host& host, int seconds) {
  bed.exec(host, seconds > 0
                     ? fmt::format("mkdir -p /etc/qel-test && echo {} "
                                   ">/etc/qel-test/postinst-seconds && rm -rf /run/qel-test",
                                   seconds)
                     : "rm -f /etc/qel-test/postinst-seconds");
}

bool hostHas(const Testbed& bed, const Host& host, const std::string& path) {
  return bed.exec(host, "test -e '" + path + "'").exitCode == 0;
}

// Waits until the Node package's maintainer script runs on host; false when the run ended first.
bool waitForPostinst(InstallerProcess& run, const Testbed& bed, const Host& host) {
  return eventually(
             [&] { return hostHas(bed, host, "/run/qel-test/postinst-started") || !run.running(); },
             5min, 100ms) &&
         run.running();
}

// What dpkg says of its database and of the Node package on a Debian host.
struct DpkgState {
  std::string audit;
  std::string journal;
  std::string nodeStatus;
};

DpkgState dpkgState(const Testbed& bed, const Host& host) {
  return {trimmed(bed.exec(host, "dpkg --audit 2>&1").standardOutput),
          trimmed(bed.exec(host, "ls -A /var/lib/dpkg/updates").standardOutput),
          bed.exec(host, "dpkg-query -W -f='${Status}' mervanth-node").standardOutput};
}

bool reportsStep(const InstallerOutcome& outcome, const Host& host, const std::string& verdict,
                 const std::string& step) {
  return outcome.out.find(fmt::format("\n{}: [{}] {}\n", verdict, host.name, step)) !=
         std::string::npos;
}

// A run stopped during the Node's maintainer script ended once the script had, with the Node
// installed and nothing of the run left on the host.
void expectEndedAfterTheScript(const Testbed& bed, const Host& node,
                               const InstallerOutcome& outcome) {
  EXPECT_EQ(outcome.exitStatus, 1) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.err, "qel-installer: context canceled\n");
  EXPECT_TRUE(outcome.out.ends_with(fmt::format("\nupdated: [{}] Install the Node\n", node.name)))
      << outcome.out;
  EXPECT_TRUE(hostHas(bed, node, "/run/qel-test/postinst-finished"));
  EXPECT_EQ(sessionProcessesAfterGrace(bed, node), "");
}

// The next run, with the maintainer script quick again, completes; it repairs the package database
// first exactly when repaired says so.
void expectNextRunCompletes(const Testbed& bed, const Host& node, const std::string& deployment,
                            bool repaired) {
  slowPostinst(bed, node, 0);
  InstallerOutcome next = runInstaller(bed, {"-deployment", deployment});
  EXPECT_EQ(next.exitStatus, 0) << next.out << next.err;
  EXPECT_EQ(reportsStep(next, node, "updated", kRepairStep), repaired) << next.out;
}

TEST(StopTest, DebianPackageDatabaseIsLeftSoundOrRepaired) {
  if (std::string reason = cannotBootHosts(); !reason.empty()) GTEST_SKIP() << reason;
  Testbed bed({"server1", "node1", "node2", "node3"});
  ASSERT_TRUE(bed.ready());
  Secrets secrets;

  {
    SCOPED_TRACE("Ctrl-C, then SIGTERM, during the maintainer script");
    const Host& node = bed.host(1);
    slowPostinst(bed, node, 5);
    std::string deployment = writeDeployment(bed, secrets, {.nodeHosts = {1}});
    InstallerProcess run(bed, {"-deployment", deployment});
    ASSERT_TRUE(waitForPostinst(run, bed, node)) << run.output();
    run.signal(SIGINT);
    ASSERT_TRUE(run.waitForOutput("stopping: waiting for [node1] Install the Node (", 10s))
        << run.output();
    run.signal(SIGTERM);
    expectEndedAfterTheScript(bed, node, run.wait(90s));
    DpkgState state = dpkgState(bed, node);
    EXPECT_EQ(state.audit, "");
    EXPECT_EQ(state.journal, "");
    EXPECT_EQ(state.nodeStatus, "install ok installed");
    expectNextRunCompletes(bed, node, deployment, false);
  }

  struct KillCase {
    const char* name;
    std::size_t host;
    std::vector<std::string> options;
    bool twice;
  } kills[] = {
      {"Ctrl-C twice", 2, {}, true},
      {"a grace of one second", 3, {"-stop-grace", "1s"}, false},
  };
  for (const KillCase& c : kills) {
    SCOPED_TRACE(c.name);
    const Host& node = bed.host(c.host);
    slowPostinst(bed, node, 30);
    std::string deployment =
        writeDeployment(bed, secrets, {.nodeHosts = {c.host}, .withServer = false});
    std::vector<std::string> options = {"-deployment", deployment};
    options.insert(options.end(), c.options.begin(), c.options.end());
    InstallerProcess run(bed, options);
    ASSERT_TRUE(waitForPostinst(run, bed, node)) << run.output();
    run.signal(SIGINT);
    const auto stopped = Clock::now();
    auto killed = stopped + 1s;
    if (c.twice) {
      ASSERT_TRUE(run.waitForOutput("stopping: waiting for", 10s)) << run.output();
      run.signal(SIGINT);
      killed = Clock::now();
    }
    InstallerOutcome outcome = run.wait(60s);
    const auto ended = Clock::now();
    // A killed command's process group gets SIGTERM, and SIGKILL two seconds later.
    EXPECT_LT(ended - killed, 6s);
    EXPECT_GT(ended - stopped, c.twice ? 0s : 1s);
    EXPECT_EQ(outcome.exitStatus, 1) << outcome.out << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with(": context canceled\n")) << outcome.err;
    EXPECT_TRUE(outcome.out.ends_with(fmt::format("\nfailed: [{}] Install the Node\n", node.name)))
        << outcome.out;

    // dpkg runs in a session of its own, which the kill does not reach: it may go on with the
    // maintainer script for a while, holding its lock.
    ASSERT_TRUE(eventually([&] { return bed.exec(node, "pgrep -x dpkg").exitCode != 0; }, 60s));
    DpkgState state = dpkgState(bed, node);
    const bool damaged = !state.audit.empty() || !state.journal.empty();
    std::cout << fmt::format("{}: dpkg --audit \"{}\", journal \"{}\", mervanth-node \"{}\"\n",
                             c.name, state.audit, state.journal, state.nodeStatus);

    expectNextRunCompletes(bed, node, deployment, damaged);
    EXPECT_EQ(dpkgState(bed, node).nodeStatus, "install ok installed");
    EXPECT_EQ(dpkgState(bed, node).audit, "");
  }

  {
    SCOPED_TRACE("a live process holds dpkg's lock while the journal is not empty");
    const Host& node = bed.host(1);
    std::string holder =
        trimmed(bed.exec(node,
                         "touch /var/lib/dpkg/updates/0009\n"
                         "setsid sleep 300 </var/lib/dpkg/lock-frontend >/dev/null 2>&1 &\n"
                         "echo $!")
                    .standardOutput);
    std::string deployment = writeDeployment(bed, secrets, {.nodeHosts = {1}, .withServer = false});
    InstallerOutcome outcome = runInstaller(bed, {"-deployment", deployment});
    bed.exec(node, "kill " + holder + "; rm -f /var/lib/dpkg/updates/0009");
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.err,
              fmt::format("qel-installer: {}: the package database is being changed by process {} "
                          "(sleep 300): wait until it has ended and run the installer again "
                          "(dpkg's journal in /var/lib/dpkg/updates holds unwritten updates)\n",
                          kRepairStep, holder));
    EXPECT_TRUE(reportsStep(outcome, node, "failed", kRepairStep)) << outcome.out;
    EXPECT_FALSE(reportsStep(outcome, node, "updated", "Refresh package metadata"));
  }
}

// The RedHat family: rpm records the package before its scriptlet runs, so only a scriptlet that
// was let finish creates the service user; Ctrl-C does, and the next run completes.
TEST(StopTest, RedHatScriptletFinishesOnCtrlC) {
  if (std::string reason = cannotBootHosts(); !reason.empty()) GTEST_SKIP() << reason;
  Testbed bed({"server1", "node1"}, HostFamily::kRedHat);
  ASSERT_TRUE(bed.ready());
  Secrets secrets;
  const Host& node = bed.host(1);
  slowPostinst(bed, node, 5);
  std::string deployment = writeDeployment(bed, secrets);
  InstallerProcess run(bed, {"-deployment", deployment});
  ASSERT_TRUE(waitForPostinst(run, bed, node)) << run.output();
  run.signal(SIGINT);
  expectEndedAfterTheScript(bed, node, run.wait(90s));
  EXPECT_EQ(bed.exec(node, "id -u mervanth").exitCode, 0) << "the scriptlet did not finish";
  expectNextRunCompletes(bed, node, deployment, false);
}

}  // namespace
}  // namespace qel::e2e
