// The built program's machine-readable outputs, as a CI job reads them: the events file and the
// JUnit report of a fleet run with a failing target, of an interrupted run and of runs that never
// reach a target, and no secret in either. Targets are reached through the stand-in ssh client.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/program_run.h"
#include "support/read_file.h"
#include "support/report_lines.h"
#include "support/run_files.h"
#include "support/secret_audit.h"
#include "support/temp_dir.h"
#include "util/strings.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qel::testing::checkedEvents;
using qel::testing::eventsNamed;
using qel::testing::junitSuites;
using qel::testing::ProgramRun;
using qel::testing::readFile;
using qel::testing::recapOf;
using qel::testing::reportedSteps;
using qel::testing::runProgram;
using qel::testing::stepEvents;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::SizeIs;

const std::string kProgram = QEL_BINARY_DIR "/qel-installer";
const std::string kStandIn = QEL_STAND_IN_SSH;

// A deployment of component on targets, each reached through a client that runs its own shell
// lines first (a case on the remote command "$*"), then the stand-in.
std::string writeDeployment(const qel::testing::TempDir& dir,
                            const std::map<std::string, std::string>& targets,
                            const std::string& component, const std::string& parallel,
                            const std::string& moreVars = {}) {
  std::string text =
      "vars:\n  qeli_user: root\n  admin_pass: events-admin-secret\n"
      "  server_fqdn: server.example.test\n" +
      moreVars + "targets:\n";
  std::vector<std::string> names;
  for (const auto& [name, script] : targets) {
    std::string client =
        dir.writeStub("ssh-" + name, script + "\nexec '" + kStandIn + "' \"$@\"\n");
    text += fmt::format("  {}:\n    vars:\n      qeli_ssh_executable: {}\n", name, client);
    names.push_back(name);
  }
  text += fmt::format("deployments:\n  - targets: [{}]\n    components: [{}]\n    parallel: {}\n",
                      fmt::join(names, ", "), component, parallel);
  return dir.write("deployment.yml", text);
}

// The recap line, as recapOf gives it, that a target of the run's end tells.
std::string recapLineOf(const json& target) {
  const std::string state = target["state"];
  if (state == "not started") return target["target"].get<std::string>() + " not started";
  return fmt::format("{} updated={} unchanged={} failed={} skipped={} <t>{}",
                     target["target"].get<std::string>(), target["updated"].get<int>(),
                     target["unchanged"].get<int>(), target["failed"].get<int>(),
                     target["skipped"].get<int>(), state == "ok" ? "" : " " + state);
}

// Three Nodes side by side, one of which loses its connection in the middle of a step: every
// line passes the schema, the step events say what the report says target by target, the run's
// end says what the recap says, and the JUnit report shows the failure.
TEST(EventsProgramTest, FleetRunWithAFailingTarget) {
  qel::testing::TempDir dir;
  std::string deployment = writeDeployment(
      dir,
      {{"good1", ""},
       {"bad",
        "case \"$*\" in */mervanth_data*) echo 'Connection to bad closed.' >&2; exit 255;; "
        "esac"},
       {"good2", ""}},
      "node", "3");
  ProgramRun run = runProgram(kProgram, {"-dry-run", "-deployment", deployment, "-events",
                                         dir / "events.jsonl", "-junit", dir / "junit.xml"});
  ASSERT_EQ(run.status, 1) << run.out << run.err;

  std::vector<json> events = checkedEvents(dir / "events.jsonl");
  ASSERT_THAT(events, ::testing::Not(::testing::IsEmpty()));
  const json& started = events.front();
  EXPECT_EQ(started["deployment_file"], deployment);
  EXPECT_EQ(started["dry_run"], true);
  EXPECT_EQ(
      started["deployment_sha256"],
      runProgram("sh", {"-c", "sha256sum \"$0\" | cut -d' ' -f1", deployment}).out.substr(0, 64));

  EXPECT_EQ(stepEvents(events), reportedSteps(run.out));
  for (const json& step : eventsNamed(events, "step_ended")) {
    EXPECT_FALSE(step.contains("diff")) << "only -diff records changes: " << step;
  }
  const json& ended = events.back();
  EXPECT_EQ(ended["exit_status"], 1);
  EXPECT_EQ("qel-installer: " + ended["error"].get<std::string>() + "\n", run.err);
  std::vector<std::string> recapFromEvents;
  for (const json& target : ended["targets"]) recapFromEvents.push_back(recapLineOf(target));
  EXPECT_EQ(recapFromEvents, recapOf(run.out));
  // Each target's own end counts what the run's end says of it.
  for (const json& target : eventsNamed(events, "target_ended")) {
    for (const json& summary : ended["targets"]) {
      if (summary["target"] != target["target"]) continue;
      for (const char* count : {"updated", "unchanged", "failed", "skipped"}) {
        EXPECT_EQ(target[count], summary[count]) << target;
      }
      EXPECT_EQ(target["state"], summary["state"]);
    }
  }
  int totalUpdated = 0;
  for (const json& target : ended["targets"]) totalUpdated += target["updated"].get<int>();
  EXPECT_EQ(ended["totals"]["updated"], totalUpdated);

  // A suite for each component that started: a target that had not started its component when
  // bad failed, as good2 may on a busy machine, starts none.
  json suites = junitSuites(dir / "junit.xml");
  std::set<std::string> suiteNames;
  for (const json& suite : suites) suiteNames.insert(suite["name"].get<std::string>());
  std::set<std::string> startedComponents;
  for (const json& started : eventsNamed(events, "component_started")) {
    startedComponents.insert("node on " + started["target"].get<std::string>());
  }
  EXPECT_EQ(suiteNames, startedComponents);
  EXPECT_TRUE(suiteNames.contains("node on bad"));
  for (const json& suite : suites) {
    const std::string target =
        suite["name"].get<std::string>().substr(std::string("node on ").size());
    std::vector<std::string> cases;
    for (const json& test : suite["cases"]) {
      cases.push_back(test["status"].get<std::string>() + " " + test["name"].get<std::string>());
      if (test["status"] == "failure") {
        EXPECT_THAT(test["message"].get<std::string>(), HasSubstr("Connection to bad closed."));
      }
    }
    EXPECT_EQ(cases.size(), reportedSteps(run.out)[target].size()) << suite;
  }
}

// Ctrl-C while the only target holds a command: a note on the held step's component tells what
// the stop waits for, the file still ends with the run's end, which carries the cancellation, and
// the JUnit report is written.
TEST(EventsProgramTest, InterruptedRunEndsTheFile) {
  qel::testing::TempDir dir;
  const std::string held = dir / "held";
  std::string deployment = writeDeployment(
      dir,
      {{"one", fmt::format("case \"$*\" in */mervanth_data*) echo \"$PPID\" > '{}'; sleep 1;; "
                           "esac",
                           held)}},
      "node", "1");
  std::jthread interrupter([&](std::stop_token stop) {
    while (readFile(held).empty()) {
      if (stop.stop_requested()) return;
      std::this_thread::sleep_for(20ms);
    }
    ::kill(std::stoi(readFile(held)), SIGINT);
  });
  ProgramRun run = runProgram(kProgram, {"-dry-run", "-deployment", deployment, "-events",
                                         dir / "events.jsonl", "-junit", dir / "junit.xml"});
  interrupter.request_stop();
  interrupter.join();
  ASSERT_FALSE(readFile(held).empty()) << run.out << run.err;
  EXPECT_EQ(run.status, 1);

  std::vector<json> events = checkedEvents(dir / "events.jsonl");
  ASSERT_THAT(events, ::testing::Not(::testing::IsEmpty()));
  const json& ended = events.back();
  EXPECT_EQ(ended["exit_status"], 1);
  EXPECT_THAT(ended["error"].get<std::string>(), EndsWith("context canceled"));
  EXPECT_EQ(ended["targets"][0]["state"], "cancelled");
  EXPECT_EQ(eventsNamed(events, "target_ended").at(0)["state"], "cancelled");
  std::vector<json> notes = eventsNamed(events, "note");
  ASSERT_THAT(notes, ::testing::Not(::testing::IsEmpty()));
  EXPECT_EQ(notes.back()["component"], "node");
  EXPECT_EQ(notes.back()["fields"]["waiting_for"], "Create staging space directory");
  EXPECT_THAT(notes.back()["text"].get<std::string>(),
              ::testing::MatchesRegex("stopping: waiting for \\[one\\] Create staging space "
                                      "directory \\([01]s\\); Ctrl-C again to kill"));
  json suites = junitSuites(dir / "junit.xml");
  ASSERT_THAT(suites, SizeIs(1));
  EXPECT_EQ(suites[0]["cases"].back()["status"], "failure");
}

// A run that never reaches a target still has a start and an end, which says why and names no
// target; a file of an earlier run is replaced, readable by its owner only.
TEST(EventsProgramTest, RunsThatReachNoTarget) {
  qel::testing::TempDir dir;
  const std::string events = dir.write("events.jsonl", "{\"from\": \"an earlier run\"}\n");
  ASSERT_EQ(::chmod(events.c_str(), 0644), 0);
  const std::string refused = dir.write("refused.yml", "targets: {}\n");
  const struct {
    std::string deployment;
    std::string error;
  } cases[] = {
      {dir / "missing.yml", "open " + (dir / "missing.yml") + ": file does not exist"},
      {refused, "deployment configuration has no targets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deployment);
    ProgramRun run = runProgram(
        kProgram, {"-deployment", c.deployment, "-events", events, "-junit", dir / "junit.xml"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qel-installer: " + c.error + "\n");
    std::vector<json> lines = checkedEvents(events);
    ASSERT_THAT(lines, SizeIs(2));
    EXPECT_EQ(lines[1]["error"], c.error);
    EXPECT_EQ(lines[1]["targets"], json::array());
    EXPECT_EQ(junitSuites(dir / "junit.xml"), json::array());
    struct stat status {};
    ASSERT_EQ(::stat(events.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }

  ProgramRun toStandardOutput = runProgram(kProgram, {"-deployment", refused, "-events", "-"});
  EXPECT_EQ(toStandardOutput.status, 1);
  EXPECT_EQ(toStandardOutput.err,
            "qel-installer: -events cannot write to standard output, which carries the report\n");
  EXPECT_EQ(toStandardOutput.out, "");
}

// A file that cannot be written fails the run; when the run failed by itself, each such file gets
// a line of its own before the run's error, which stays the last line.
TEST(EventsProgramTest, FilesThatCannotBeWritten) {
  qel::testing::TempDir dir;
  const std::string junit = dir.write("plain", "") + "/junit.xml";
  const std::string junitError =
      "qel-installer: junit file: mkdir " + (dir / "plain") + ": not a directory\n";
  const std::string eventsError = "qel-installer: events file: write: no space left on device\n";
  const std::string runError =
      "qel-installer: Create staging space directory: remote test -e /mervanth_data failed with "
      "exit code 255: Connection to bad closed.\n";
  const std::string failing =
      "case \"$*\" in */mervanth_data*) echo 'Connection to bad closed.' >&2; exit 255;; esac";
  const struct {
    std::string client;
    std::vector<std::string> files;
    std::string err;
  } cases[] = {
      {"", {"-junit", junit}, junitError},
      {"", {"-events", "/dev/full", "-junit", junit}, eventsError + junitError},
      {failing, {"-junit", junit}, junitError + runError},
      {failing, {"-events", "/dev/full", "-junit", junit}, eventsError + junitError + runError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> arguments = {"-dry-run", "-deployment",
                                          writeDeployment(dir, {{"bad", c.client}}, "node", "1")};
    arguments.insert(arguments.end(), c.files.begin(), c.files.end());
    ProgramRun run = runProgram(kProgram, arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
}

// With -diff, the steps that would change the target carry the change in their events, in the
// schema's form: the very steps the report shows a change under.
TEST(EventsProgramTest, ChangesTravelInTheStepEvents) {
  qel::testing::TempDir dir;
  std::string deployment = writeDeployment(dir, {{"node1", ""}}, "node", "1");
  ProgramRun run = runProgram(
      kProgram, {"-dry-run", "-diff", "-deployment", deployment, "-events", dir / "events.jsonl"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  std::set<std::string> shown;
  std::string step;
  for (const std::string& line : split(run.out, '\n')) {
    if (line.starts_with("updated: [node1] ")) step = line.substr(17);
    if (line.starts_with("    ")) shown.insert(step);
  }
  std::set<std::string> carried;
  json repository;
  for (const json& event : eventsNamed(checkedEvents(dir / "events.jsonl"), "step_ended")) {
    if (!event.contains("diff")) continue;
    carried.insert(event["step"].get<std::string>());
    if (event["step"] == "Add package repository") repository = event["diff"];
  }
  EXPECT_EQ(carried, shown) << run.out;
  EXPECT_TRUE(carried.contains("Start and enable the Node service")) << run.out;
  ASSERT_THAT(repository["files"], SizeIs(1)) << run.out;
  EXPECT_EQ(repository["files"][0]["created"], true);
  EXPECT_THAT(repository["files"][0]["hunks"][0].get<std::string>(),
              ::testing::StartsWith("@@ -0,0 +1 @@\n+deb "));
}

// Secrets in every secret variable, echoed back by a target's failing command: neither file nor
// the report nor the error line shows one, with the trace or without it, with the files or
// without them.
TEST(EventsProgramTest, NoSecretInTheFiles) {
  qel::testing::TempDir dir;
  qel::testing::SecretAudit audit;
  // admin_pass is the deployment's own, events-admin-secret.
  const std::map<std::string, std::string> secrets = {
      {"orig_admin_pass", "Canary-orig-77a2"},
      {"db_pass", "Canary-db-90c4"},
      {"ssl_store_pass", "Canary-store-3b8d"},
  };
  audit.add("admin_pass", "events-admin-secret");
  std::string moreVars;
  std::string echoed = " events-admin-secret";
  for (const auto& [name, secret] : secrets) {
    audit.add(name, secret);
    moreVars += fmt::format("  {}: {}\n", name, secret);
    echoed += " " + secret;
  }
  std::string deployment =
      writeDeployment(dir,
                      {{"backup1", fmt::format("case \"$*\" in *os-release*|*hostname*) ;; "
                                               "*) echo 'refused:{}' >&2; exit 100;; esac",
                                               echoed)}},
                      "server", "1", moreVars);
  ProgramRun plain = runProgram(kProgram, {"-deployment", deployment});
  ASSERT_EQ(plain.status, 1) << plain.out << plain.err;
  EXPECT_THAT(plain.err, HasSubstr("refused: *** *** *** ***"));
  audit.check("standard output without files", plain.out);
  audit.check("standard error without files", plain.err);
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "with -debug" : "without -debug");
    std::vector<std::string> arguments = {"-deployment",        deployment, "-events",
                                          dir / "events.jsonl", "-junit",   dir / "junit.xml"};
    if (debug) arguments.push_back("-debug");
    ProgramRun run = runProgram(kProgram, arguments);
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    ASSERT_THAT(run.err, HasSubstr("refused:")) << run.out;
    audit.check("standard output", run.out);
    audit.check("standard error", run.err);
    std::vector<json> events = checkedEvents(dir / "events.jsonl");
    const std::vector<json> failed = eventsNamed(events, "step_ended");
    ASSERT_THAT(failed, ::testing::Not(::testing::IsEmpty()));
    EXPECT_THAT(failed.back()["error"].get<std::string>(), HasSubstr("refused: *** *** *** ***"));
    audit.check("events file", readFile(dir / "events.jsonl"));
    audit.check("JUnit report", readFile(dir / "junit.xml"));
  }
}

}  // namespace
}  // namespace qel
