// The built program with several targets at once, as an operator runs it: Ctrl-C while targets
// run side by side, and the progress line in a real terminal (a tmux pane). The targets are reached
// through the stand-in ssh client; a wrapper script holds one command of each target for a while.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/program_run.h"
#include "support/report_lines.h"
#include "support/run_files.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using qel::testing::checkedEvents;
using qel::testing::eventsNamed;
using qel::testing::processRunning;
using qel::testing::ProgramRun;
using qel::testing::recapOf;
using qel::testing::reportOf;
using qel::testing::RunEnd;
using qel::testing::runProgram;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kProgram = QEL_BINARY_DIR "/qel-installer";
const std::string kStandIn = QEL_STAND_IN_SSH;

// The Node on the given targets, each reached through the ssh program client; moreVars go to the
// file's vars, moreKeys to the deployment.
std::string writeNodes(const qel::testing::TempDir& dir, const std::string& client,
                       const std::vector<std::string>& targets, const std::string& parallel,
                       const std::string& moreKeys = "", const std::string& moreVars = "") {
  std::string text = fmt::format(
      "vars:\n  qeli_user: root\n  qeli_ssh_executable: {}\n  admin_pass: fleet-admin-secret\n"
      "  server_fqdn: server.example.test\n{}targets:\n",
      client, moreVars);
  for (const std::string& name : targets) text += "  " + name + ": {}\n";
  text +=
      fmt::format("deployments:\n  - targets: [{}]\n    components: [node]\n    parallel: {}\n{}",
                  fmt::join(targets, ", "), parallel, moreKeys);
  return dir.write("deployment.yml", text);
}

// A dry run of the Node on the given targets, each of which holds the command that looks at the
// Node's staging directory with hold (a shell command); the rest is answered by the stand-in.
std::string writeFleet(const qel::testing::TempDir& dir, const std::vector<std::string>& targets,
                       const std::string& hold, const std::string& parallel,
                       const std::string& moreKeys = "") {
  std::string client = dir.writeStub(
      "ssh", fmt::format("case \"$*\" in */mervanth_data*) {};; esac\nexec '{}' \"$@\"\n", hold,
                         kStandIn));
  return writeNodes(dir, client, targets, parallel, moreKeys);
}

// The shell lines that set destination to the target a client is asked for.
const std::string kDestination =
    "for arg; do destination=$previous; previous=$arg; done; destination=${destination#*@}";

// A hold that notes the target it was asked for in contacted, and fails the command for the
// targets that the file broken names, as a lost connection does.
std::string failingWhenBroken(const qel::testing::TempDir& dir) {
  return fmt::format(
      "{}; echo \"$destination\" >> '{}'; "
      "if grep -qxF \"$destination\" '{}'; then echo \"Connection to $destination closed.\" >&2; "
      "exit 255; fi",
      kDestination, dir / "contacted", dir / "broken");
}

// The different lines of a file, sorted.
std::vector<std::string> linesOf(const std::string& file) {
  std::set<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return {lines.begin(), lines.end()};
}

const std::vector<std::string> kSix = {"n1", "n2", "n3", "n4", "n5", "n6"};

std::vector<pid_t> pidsIn(const std::string& file) {
  std::ifstream in(file);
  std::vector<pid_t> pids;
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

// Ctrl-C while two targets are each in a long command: both commands run to their end, and nothing
// starts after them: not the next command of their step, which fails with the cancellation, nor
// the third target. The line on what the stop waits for comes at once, before the targets' blocks.
TEST(FleetProgramTest, InterruptLetsEveryRunningTargetFinishItsCommand) {
  qel::testing::TempDir dir;
  // Each held command notes its own pid and the installer's, and notes its end two seconds later.
  std::string deployment =
      writeFleet(dir, {"one", "two", "three"},
                 fmt::format("echo \"$$ $PPID\" >> '{}'; sleep 2; echo \"$$\" >> '{}'",
                             dir / "held", dir / "finished"),
                 "2");
  pid_t installer = 0;
  std::vector<pid_t> held;
  std::chrono::steady_clock::time_point signalled;
  std::jthread interrupter([&](std::stop_token stop) {
    while (pidsIn(dir / "held").size() < 4) {
      if (stop.stop_requested()) return;
      std::this_thread::sleep_for(20ms);
    }
    std::vector<pid_t> pids = pidsIn(dir / "held");
    held = {pids[0], pids[2]};
    installer = pids[1];
    signalled = std::chrono::steady_clock::now();
    kill(installer, SIGINT);
  });
  ProgramRun run = runProgram(kProgram, {"-dry-run", "-deployment", deployment});
  auto finished = std::chrono::steady_clock::now();
  interrupter.request_stop();
  interrupter.join();

  ASSERT_NE(installer, 0) << "the targets never reached their long command\n" << run.out << run.err;
  EXPECT_GT(finished - signalled, 1s) << "the run did not wait for the running commands";
  EXPECT_LT(finished - signalled, 10s);
  EXPECT_THAT(pidsIn(dir / "finished"), ::testing::UnorderedElementsAreArray(held));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qel-installer: Create staging space directory: context canceled\n");
  EXPECT_THAT(run.out, StartsWith("stopping: waiting for [one] Create staging space directory ("));
  EXPECT_THAT(run.out, HasSubstr(", [two] Create staging space directory ("));
  EXPECT_THAT(recapOf(run.out),
              ElementsAre("one updated=3 unchanged=0 failed=1 skipped=0 <t> cancelled",
                          "two updated=3 unchanged=0 failed=1 skipped=0 <t> cancelled",
                          "three not started"));
  for (pid_t pid : held) EXPECT_FALSE(processRunning(pid)) << "a held command is still there";
}

// One canary, then half, then the rest, two at a time, with one failure allowed: the second failure
// in the second batch ends the deployment there. The running target finishes, the third batch
// never starts, and the recap and the error line say what happened.
TEST(FleetProgramTest, FailureBudgetAndBatches) {
  qel::testing::TempDir dir;
  dir.write("broken", "n2\nn4\n");
  std::string deployment = writeFleet(dir, kSix, failingWhenBroken(dir), "2",
                                      "    max_failures: 1\n    batches: [1, \"50%\"]\n");
  ProgramRun run = runProgram(kProgram, {"-dry-run", "-deployment", deployment});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(
      RE2::FullMatch(run.err,
                     "qel-installer: 2 of 6 targets failed: n[24]: Create staging space "
                     "directory: [^;]*Connection to n[24] closed[^;]*; n[24]: Create staging "
                     "space directory: [^;]*\n"))
      << run.err;
  EXPECT_THAT(recapOf(run.out),
              ElementsAre("n1 updated=6 unchanged=0 failed=0 skipped=3 <t>",
                          "n2 updated=3 unchanged=0 failed=1 skipped=0 <t> failed",
                          "n3 updated=6 unchanged=0 failed=0 skipped=3 <t>",
                          "n4 updated=3 unchanged=0 failed=1 skipped=0 <t> failed",
                          "n5 not started", "n6 not started",
                          "stopped after batch 2 of 3: 2 of 6 targets failed, max_failures 1"));
  EXPECT_EQ(linesOf(dir / "contacted"), (std::vector<std::string>{"n1", "n2", "n3", "n4"}));

  // Within its budget a failure leaves the run going, and a later deployment passes the failed
  // target over.
  std::string twice =
      writeFleet(dir, {"n1", "n2", "n3"}, failingWhenBroken(dir), "1",
                 "    max_failures: 1\n  - {targets: [n2, n1], components: [node]}\n");
  ProgramRun again = runProgram(kProgram, {"-dry-run", "-deployment", twice});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err,
              StartsWith("qel-installer: 1 of 3 targets failed: n2: Create staging space "
                         "directory: "));
  EXPECT_THAT(recapOf(again.out),
              ElementsAre("n1 updated=12 unchanged=0 failed=0 skipped=6 <t>",
                          "n2 updated=3 unchanged=0 failed=1 skipped=0 <t> failed (not run by "
                          "deployment 2 after it failed)",
                          "n3 updated=6 unchanged=0 failed=0 skipped=3 <t>"));
}

// -limit runs the targets its patterns select; -retry those that the recorded run left to do,
// saying first that the deployment file changed since. The others are "not selected".
TEST(FleetProgramTest, LimitAndRetrySelectTheTargets) {
  qel::testing::TempDir dir;
  dir.write("broken", "");
  std::string deployment = writeFleet(dir, kSix, failingWhenBroken(dir), "3");

  ProgramRun limited =
      runProgram(kProgram, {"-dry-run", "-deployment", deployment, "-limit", "n[12],n5"});
  EXPECT_EQ(limited.status, 0) << limited.err;
  EXPECT_EQ(linesOf(dir / "contacted"), (std::vector<std::string>{"n1", "n2", "n5"}));
  EXPECT_THAT(recapOf(limited.out),
              ElementsAre(StartsWith("n1 updated="), StartsWith("n2 updated="), "n3 not selected",
                          "n4 not selected", StartsWith("n5 updated="), "n6 not selected"));

  std::string recorded = dir.write(
      "recorded.jsonl",
      "{\"v\":1,\"seq\":1,\"time\":\"2026-12-17T10:00:00.000Z\",\"event\":\"run_started\","
      "\"version\":\"1.0\",\"deployment_file\":\"" +
          deployment +
          "\",\"deployment_sha256\":\"0000\",\"dry_run\":false,"
          "\"start_time\":\"2026-12-17T10:00:00.000Z\"}\n"
          "{\"v\":1,\"seq\":2,\"time\":\"2026-12-17T10:01:00.000Z\",\"event\":\"run_ended\","
          "\"exit_status\":1,\"totals\":{},\"targets\":["
          "{\"target\":\"n1\",\"state\":\"ok\"},{\"target\":\"n2\",\"state\":\"failed\"},"
          "{\"target\":\"n3\",\"state\":\"not started\"},"
          "{\"target\":\"n4\",\"state\":\"cancelled\"},{\"target\":\"n5\",\"state\":\"ok\"},"
          "{\"target\":\"n6\",\"state\":\"not selected\"}]}\n");
  std::filesystem::remove(dir / "contacted");
  ProgramRun retried =
      runProgram(kProgram, {"-dry-run", "-deployment", deployment, "-retry", recorded});
  EXPECT_EQ(retried.status, 0) << retried.err;
  EXPECT_EQ(linesOf(dir / "contacted"), (std::vector<std::string>{"n2", "n3", "n4"}));
  EXPECT_THAT(retried.out, StartsWith("the deployment file changed since the run that -retry "
                                      "repeats (" +
                                      deployment + ")\n"));
  EXPECT_THAT(recapOf(retried.out),
              ElementsAre("n1 not selected", StartsWith("n2 updated="), StartsWith("n3 updated="),
                          StartsWith("n4 updated="), "n5 not selected", "n6 not selected"));

  struct Refusal {
    std::vector<std::string> options;
    std::string err;
  } refusals[] = {
      {{"-limit", "n1,web?"},
       "qel-installer: -limit pattern \"web?\" matches no target of the deployment file\n"},
      {{"-retry", dir.write("foreign.jsonl", "hello\n")},
       "qel-installer: -retry " + (dir / "foreign.jsonl") +
           ": not an events file written by -events: line 1 is not a JSON object\n"},
  };
  for (const Refusal& refusal : refusals) {
    std::vector<std::string> options = {"-dry-run", "-deployment", deployment};
    options.insert(options.end(), refusal.options.begin(), refusal.options.end());
    ProgramRun run = runProgram(kProgram, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, refusal.err);
  }
  // A Node that would wait for the address of a Server that the run leaves out.
  std::string withServer = dir.write(
      "with-server.yml",
      "vars: {qeli_ssh_executable: " + kStandIn +
          ", admin_pass: x}\ntargets: {s1: {}, n1: {}, n2: {vars: {server_fqdn: s.test}}}\n"
          "deployments:\n  - {targets: [s1], components: [server]}\n"
          "  - {targets: [n1, n2], components: [node]}\n");
  for (const char* limit : {"n*", "n1"}) {
    ProgramRun alone =
        runProgram(kProgram, {"-dry-run", "-deployment", withServer, "-limit", limit});
    EXPECT_EQ(alone.err,
              "qel-installer: node \"n1\" would take the Server's address from \"s1\", which this "
              "run leaves out: set server_fqdn for it or select the Server\n")
        << limit;
  }
  EXPECT_EQ(runProgram(kProgram, {"-dry-run", "-deployment", withServer, "-limit", "n2"}).status,
            0);

  std::string smaller = writeFleet(dir, {"n1", "n3"}, "true", "1");
  ProgramRun missing =
      runProgram(kProgram, {"-dry-run", "-deployment", smaller, "-retry", recorded});
  EXPECT_EQ(
      missing.err,
      "qel-installer: -retry: the deployment file no longer has the targets to retry n2, n4\n");
}

// A real run of six Nodes one at a time, -limit leaving n6 out, killed with SIGKILL while n3
// installs the Node. Its events file stops there and names the run's selection; -retry of it says
// where the record stops and which step was under way, then runs exactly the selected targets that
// had not ended ok: n3, under way, and n4 and n5, never started.
TEST(FleetProgramTest, RetryOfAKilledRunRunsWhatItLeftToDo) {
  qel::testing::TempDir dir;
  // Every command that the stand-in does not answer succeeds, so that targets end ok; n3's package
  // install holds until the test has killed the installer.
  std::string client = dir.writeStub(
      "ssh",
      fmt::format("{}\necho \"$destination\" >> '{}'\n"
                  "case \"$*\" in *os-release*|*hostname*) exec '{}' \"$@\";; esac\n"
                  "case \"$destination $*\" in \"n3 \"*\"'install' 'mervanth-node'\"*)\n"
                  "  [ -e '{}' ] || {{ echo \"$$ $PPID\" > '{}'; exec sleep 60; }};;\n"
                  "esac\ncat > /dev/null\n",
                  kDestination, dir / "contacted", kStandIn, dir / "released", dir / "held"));
  std::string deployment = writeNodes(dir, client, kSix, "1", "", "  qeli_health_wait: 0s\n");
  const std::string events = dir / "run.jsonl";
  pid_t held = 0;
  std::jthread killer([&](std::stop_token stop) {
    while (pidsIn(dir / "held").size() < 2) {
      if (stop.stop_requested()) return;
      std::this_thread::sleep_for(20ms);
    }
    std::vector<pid_t> pids = pidsIn(dir / "held");
    held = pids[0];
    ::kill(pids[1], SIGKILL);
    // The held command outlives the installer; it goes once the installer can no longer see it end.
    while (processRunning(pids[1])) std::this_thread::sleep_for(10ms);
    ::kill(held, SIGKILL);
  });
  ProgramRun killed =
      runProgram(kProgram, {"-deployment", deployment, "-limit", "n[1-5]", "-events", events});
  killer.request_stop();
  killer.join();
  ASSERT_NE(held, 0) << "n3 never reached its package install\n" << killed.out << killed.err;
  EXPECT_NE(killed.status, 0);
  dir.write("released", "");

  std::vector<nlohmann::json> recorded = checkedEvents(events, RunEnd::kKilled);
  ASSERT_THAT(recorded, ::testing::Not(::testing::IsEmpty()));
  EXPECT_EQ(recorded.front()["selected"], nlohmann::json({"n1", "n2", "n3", "n4", "n5"}));
  std::vector<std::string> ended;
  for (const nlohmann::json& event : eventsNamed(recorded, "target_ended")) {
    ended.push_back(event["target"].get<std::string>() + " " + event["state"].get<std::string>());
  }
  EXPECT_THAT(ended, ElementsAre("n1 ok", "n2 ok"));
  EXPECT_EQ(recorded.back()["event"], "step_started");
  EXPECT_EQ(recorded.back()["step"], "Install the Node");

  std::filesystem::remove(dir / "contacted");
  // The file to retry is read whole before the retry writes its own events there.
  ProgramRun retried =
      runProgram(kProgram, {"-deployment", deployment, "-retry", events, "-events", events});
  EXPECT_EQ(retried.status, 0) << retried.out << retried.err;
  EXPECT_EQ(linesOf(dir / "contacted"), (std::vector<std::string>{"n3", "n4", "n5"}));
  EXPECT_THAT(retried.out,
              StartsWith(fmt::format(
                  "-retry {}: the run was killed before it ended; its record stops after line {} "
                  "(step_started [n3] Install the Node); retrying 3 targets it selected that had "
                  "not ended ok; under way when it was killed: [n3] Install the Node\n",
                  events, recorded.size())));
  EXPECT_THAT(recapOf(retried.out),
              ElementsAre("n1 not selected", "n2 not selected", StartsWith("n3 updated="),
                          StartsWith("n4 updated="), StartsWith("n5 updated="), "n6 not selected"));
  std::vector<nlohmann::json> again = checkedEvents(events);
  ASSERT_THAT(again, ::testing::Not(::testing::IsEmpty()));
  EXPECT_EQ(again.front()["selected"], nlohmann::json({"n3", "n4", "n5"}));
}

// ssh ends its messages with CR LF and may say more than one line. Standard error still ends with
// exactly one line, the error, with a failure budget or without, and the budget's list gives each
// target's first line; the events keep each text as it came.
TEST(FleetProgramTest, TheErrorLineIsOneLine) {
  qel::testing::TempDir dir;
  const std::string refused = "ssh: connect to host f2 port 22: Connection refused";
  const std::string reset = "kex_exchange_identification: read: Connection reset by peer";
  const std::string resetBy = "Connection reset by 192.0.2.4 port 22";
  std::string client =
      dir.writeStub("ssh", fmt::format("{}\ncase $destination in\n"
                                       "  f2) printf '{}\\r\\n' >&2; exit 255;;\n"
                                       "  f4) printf '{}\\r\\n{}\\r\\n' >&2; exit 255;;\n"
                                       "esac\nexec '{}' \"$@\"\n",
                                       kDestination, refused, reset, resetBy, kStandIn));
  const std::string cat = ": cat /etc/os-release failed: ";
  const struct {
    std::vector<std::string> targets;
    std::string moreKeys;
    std::string err;
  } cases[] = {
      {{"f2"}, "", "qel-installer: collect platform info for f2" + cat + refused + "\n"},
      {{"f4"},
       "",
       "qel-installer: collect platform info for f4" + cat + reset + " / " + resetBy + "\n"},
      {{"f1", "f2", "f3", "f4"},
       "    max_failures: 3\n",
       "qel-installer: 2 of 4 targets failed: f2: collect platform info for f2" + cat + refused +
           "; f4: collect platform info for f4" + cat + reset + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    std::string deployment =
        writeNodes(dir, client, c.targets, "1", c.moreKeys, "  qeli_connect_retry_pause: 10ms\n");
    ProgramRun run =
        runProgram(kProgram, {"-dry-run", "-deployment", deployment, "-events", dir / "run.jsonl"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);

    for (const nlohmann::json& target :
         eventsNamed(checkedEvents(dir / "run.jsonl"), "target_ended")) {
      if (target["state"] != "failed") continue;
      // The client could not connect: the first contact was tried twice more, as the report says.
      EXPECT_THAT(run.out, HasSubstr(fmt::format("retrying: [{}] connect (2 of 2): Connection {}\n",
                                                 target["target"].get<std::string>(),
                                                 target["target"] == "f2" ? "refused" : "reset")));
      EXPECT_THAT(target["error"].get<std::string>(),
                  EndsWith(target["target"] == "f2" ? refused + "\r\n"
                                                    : reset + "\r\n" + resetBy + "\r\n"));
    }
  }
}

// A tmux server of the test's own, with one pane of a fixed size. Each terminal has a server of
// its own: kill-server returns before the old server is gone, and a session started on the same
// socket at that moment would go down with it.
class Terminal {
 public:
  explicit Terminal(const std::string& command)
      : socket_(fmt::format("qel-test-{}-{}", ::getpid(), ++started_)) {
    qel::testing::ProgramRun run = tmux({"new-session", "-d", "-x", "160", "-y", "60", command});
    EXPECT_EQ(run.status, 0) << "tmux new-session: " << run.err;
  }
  ~Terminal() { tmux({"kill-server"}); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The pane's lines, with the trailing blank ones dropped.
  std::string screen() const {
    std::string text = tmux({"capture-pane", "-p", "-S", "-"}).out;
    while (text.ends_with("\n\n")) text.pop_back();
    return text;
  }

  // Waits until the pane shows text that matches pattern; false when time runs out.
  bool waitFor(const std::string& pattern, std::chrono::seconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (RE2::PartialMatch(screen(), pattern)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  qel::testing::ProgramRun tmux(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"-L", socket_, "-f", "/dev/null"});
    return runProgram("tmux", arguments);
  }

  static inline int started_ = 0;
  std::string socket_;
};

bool haveTmux() { return std::system("command -v tmux >/dev/null") == 0; }

// Targets named n1, n2, ... up to count.
std::vector<std::string> numberedTargets(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 1; i <= count; ++i) names.push_back(fmt::format("n{}", i));
  return names;
}

// The program under the shell's open files limits, as ulimit options such as "-Sn 1024".
ProgramRun runLimited(const std::vector<std::string>& limits,
                      const std::vector<std::string>& arguments,
                      std::map<std::string, std::string> env) {
  std::string script;
  for (const std::string& limit : limits) script += "ulimit " + limit + " && ";
  std::vector<std::string> shellArguments = {"-c", script + "exec \"$0\" \"$@\"", kProgram};
  shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
  return runProgram("/bin/sh", shellArguments, std::move(env));
}

// Whether every target of the recap ended without a failure.
::testing::AssertionResult noTargetFailed(const ProgramRun& run, std::size_t targets) {
  std::vector<std::string> recap = recapOf(run.out);
  if (recap.size() != targets) {
    return ::testing::AssertionFailure() << recap.size() << " recap lines\n" << run.err;
  }
  for (const std::string& line : recap) {
    if (line.find(" failed=0 ") == std::string::npos) {
      return ::testing::AssertionFailure() << line << "\n" << run.err;
    }
  }
  return ::testing::AssertionSuccess();
}

// Under the usual soft limit of 1,024 open files, 500 targets side by side, each with a session
// shell, hold more than that: the program raises its soft limit to the hard one and every target
// completes.
TEST(FleetProgramTest, FiveHundredTargetsSideBySideUnderTheUsualSoftLimit) {
  qel::testing::TempDir dir;
  std::string deployment =
      writeNodes(dir, kStandIn, numberedTargets(600), "500", "", "  qeli_ssh_multiplex: true\n");
  ProgramRun run = runLimited({"-Sn 1024"}, {"-dry-run", "-deployment", deployment},
                              {{"STAND_IN_DELAY_MS", "200"}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(noTargetFailed(run, 600));
}

// A hard limit too low for the deployment's parallel refuses the run before any target is
// reached, naming the limit and the largest parallel that fits; that parallel then runs.
TEST(FleetProgramTest, HardLimitTooLowForTheParallelIsRefusedUpFront) {
  qel::testing::TempDir dir;
  const std::vector<std::string> limits = {"-Sn 1024", "-Hn 1024"};
  const std::string contacted = dir / "contacted.log";
  std::map<std::string, std::string> env = {{"STAND_IN_DELAY_MS", "200"},
                                            {"STAND_IN_LOG", contacted}};
  const std::string sessions = "  qeli_ssh_multiplex: true\n";
  const std::string events = dir / "events.jsonl";
  std::string deployment = writeNodes(dir, kStandIn, numberedTargets(300), "500", "", sessions);
  ProgramRun refused =
      runLimited(limits, {"-dry-run", "-deployment", deployment, "-events", events}, env);
  EXPECT_EQ(refused.status, 1);
  std::string fits;
  EXPECT_TRUE(RE2::FullMatch(refused.err,
                             "qel-installer: deployment 1 runs 300 targets side by side, which "
                             "needs \\d+ open files, over the limit of 1024 \\(ulimit -Hn\\); "
                             "parallel (\\d+) is the most that fits\n",
                             &fits))
      << refused.err;
  EXPECT_FALSE(std::filesystem::exists(contacted)) << "a target was reached";
  EXPECT_THAT(eventsNamed(checkedEvents(events), "target_started"), ::testing::IsEmpty());

  ASSERT_FALSE(fits.empty());
  deployment = writeNodes(dir, kStandIn, numberedTargets(300), fits, "", sessions);
  ProgramRun run = runLimited(limits, {"-dry-run", "-deployment", deployment}, env);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(noTargetFailed(run, 300));
}

// In a terminal the progress line shows the running target and step under the report, and the
// terminal ends up holding the report alone; a terminal that says it is dumb gets no line.
TEST(FleetProgramTest, ProgressLineInATerminal) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed (scripts/install-deps installs it)";
  qel::testing::TempDir dir;
  std::string deployment = writeFleet(dir, {"slow"}, "sleep 3", "1");
  ProgramRun piped = runProgram(kProgram, {"-dry-run", "-deployment", deployment});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");

  const std::string progress = R"((?m)^\[slow\] Create staging space directory \d+s$)";
  for (const char* term : {"xterm", "dumb"}) {
    SCOPED_TRACE(term);
    Terminal terminal(
        fmt::format("TERM={} '{}' -dry-run -deployment '{}'; echo \"exit $?\"; sleep 60", term,
                    kProgram, deployment));
    ASSERT_TRUE(terminal.waitFor(R"(STEP \[Create staging space directory\])", 30s))
        << terminal.screen();
    std::this_thread::sleep_for(1500ms);
    std::string during = terminal.screen();
    if (std::string(term) == "dumb") {
      EXPECT_FALSE(RE2::PartialMatch(during, progress)) << during;
    } else {
      EXPECT_TRUE(RE2::PartialMatch(during, progress)) << during;
      // The line sits under the last report line.
      EXPECT_THAT(during, EndsWith("STEP [Create staging space directory]\n" +
                                   during.substr(during.rfind("[slow]"))));
    }
    ASSERT_TRUE(terminal.waitFor("(?m)^exit 0$", 30s)) << terminal.screen();
    std::string after = terminal.screen();
    std::string shown = after.substr(0, after.rfind("exit 0"));
    EXPECT_EQ(reportOf(shown), reportOf(piped.out)) << after;
    EXPECT_THAT(recapOf(shown), ElementsAre("slow updated=6 unchanged=0 failed=0 skipped=3 <t>"));
    EXPECT_THAT(after, Not(HasSubstr("preparing")));
  }
}

}  // namespace
}  // namespace qel
