// The built program's page and metrics, read as an operator's browser and monitoring read them:
// the page of a fleet run with a failing target checked by a real HTML parser against the run's
// own events and rendered by headless Chromium, the same page made again from the events file,
// the shares of a sharded run and a record cut short by a kill made into one page, the metrics
// read by promtool and the Prometheus client's parser, and the refusals and failed writes.
// Targets are reached through the stand-in ssh client.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/program_run.h"
#include "support/read_file.h"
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
using qel::testing::metricsSummary;
using qel::testing::pageSummary;
using qel::testing::ProgramRun;
using qel::testing::readFile;
using qel::testing::runProgram;
using qel::testing::stepEvents;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

const std::string kProgram = QEL_BINARY_DIR "/qel-installer";
const std::string kStandIn = QEL_STAND_IN_SSH;
// Markup that would run a script if the page put it in as it stands.
const std::string kPayload = "</script><img src=x onerror=alert(1)>";
const std::string kSecret = "page-admin-secret";

// Four Nodes in two batches of two, side by side, within a budget of one failure: "bad" loses
// its connection in the middle of a step and says the payload and the secret as it goes. The
// product repository's address holds the payload too, so a diff hunk carries it.
std::string writeFleet(const qel::testing::TempDir& dir, const std::string& bad = {}) {
  const std::string badClient = dir.writeStub(
      "ssh-bad",
      bad.empty() ? fmt::format("case \"$*\" in */mervanth_data*) echo 'Connection to bad closed. "
                                "{} {}' >&2; exit 255;; esac\nexec '{}' \"$@\"\n",
                                kPayload, kSecret, kStandIn)
                  : bad);
  return dir.write(
      "deployment.yml",
      fmt::format("vars:\n  qeli_user: root\n  admin_pass: {}\n"
                  "  server_fqdn: server.example.test\n  qeli_ssh_executable: {}\n"
                  "  mervanth_repo: \"https://mirror.example.test/{}\"\n"
                  "targets:\n  good1: {{}}\n  bad:\n    vars:\n      qeli_ssh_executable: {}\n"
                  "  good2: {{}}\n  good3: {{}}\n"
                  "deployments:\n  - targets: [good1, bad, good2, good3]\n    components: [node]\n"
                  "    parallel: 2\n    batches: [2]\n    max_failures: 1\n",
                  kSecret, kStandIn, kPayload, badClient));
}

// The DOM after the page's script ran in headless Chromium, and whether the console said anything
// (a script error, a blocked load).
struct Rendered {
  std::string dom;
  std::vector<std::string> console;
};

Rendered renderInChromium(const qel::testing::TempDir& dir, const std::string& page) {
  ProgramRun run =
      runProgram("chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                              "--user-data-dir=" + (dir / "chromium-profile"),
                              "--enable-logging=stderr", "--v=0", "--dump-dom", "file://" + page});
  EXPECT_EQ(run.status, 0) << run.err;
  Rendered rendered{.dom = run.out};
  for (const std::string& line : split(run.err, '\n')) {
    if (line.find(":CONSOLE") != std::string::npos) rendered.console.push_back(line);
  }
  return rendered;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The page's table as the run's end tells the targets.
json tableOf(const json& ended) {
  json rows = json::array();
  for (const json& target : ended["targets"]) {
    rows.push_back({{"target", target["target"]},
                    {"state", target["state"]},
                    {"updated", target["updated"]},
                    {"unchanged", target["unchanged"]},
                    {"failed", target["failed"]},
                    {"skipped", target["skipped"]},
                    {"duration_ms", target["duration_ms"]}});
  }
  return rows;
}

json withoutPackages(json rows) {
  for (json& row : rows) row.erase("packages");
  return rows;
}

// Each target's steps in the page's data, as "verdict step".
std::map<std::string, std::vector<std::string>> pageSteps(const json& page) {
  std::map<std::string, std::vector<std::string>> steps;
  const json& data = page["step_data"];
  for (std::size_t i = 0; i < page["targets"].size(); ++i) {
    for (const json& step : data["targets"][i]) {
      steps[page["targets"][i]["target"]].push_back(
          step[2].get<std::string>() + " " + data["steps"][step[1].get<int>()].get<std::string>());
    }
  }
  return steps;
}

// The page's step data without each step's start.
json withoutStarts(json data) {
  for (json& steps : data["targets"]) {
    for (json& step : steps) step.erase(3);
  }
  return data;
}

mode_t currentUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777;
}

// The page tells what the events tell: the outcome, each target's state and counts, a timeline
// row per target, the batches, the failure with its error, each target's steps with the diff; the
// payload stays text everywhere, no secret shows, and Chromium draws it without a word on its
// console. Made again from the events file, it tells the same.
TEST(HtmlPageProgramTest, PageTellsTheRunAsItsEventsDo) {
  qel::testing::TempDir dir;
  const std::string deployment = writeFleet(dir);
  ProgramRun run = runProgram(
      kProgram, {"-dry-run", "-diff", "-deployment", deployment, "-events", dir / "events.jsonl",
                 "-html", dir / "page.html", "-metrics", dir / "run.prom"});
  ASSERT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(modeOf(dir / "page.html"), 0600 & ~currentUmask());

  const std::vector<json> events = checkedEvents(dir / "events.jsonl");
  ASSERT_THAT(events, ::testing::Not(IsEmpty()));
  const json& ended = events.back();
  const json page = pageSummary(dir / "page.html");
  ASSERT_FALSE(page.is_null());
  EXPECT_TRUE(page["csp_ok"]) << page["csp"];
  EXPECT_THAT(page["loads"], IsEmpty());
  EXPECT_THAT(page["scripts"], ElementsAre("application/json", ""));
  EXPECT_EQ(page["exit_status"], "1");
  EXPECT_THAT(page["errors"], ElementsAre(ended["error"]));
  EXPECT_EQ(withoutPackages(page["targets"]), tableOf(ended));
  EXPECT_EQ(page["states"]["ok"], 3);
  EXPECT_EQ(page["states"]["failed"], 1);
  EXPECT_THAT(page["timeline_rows"], ElementsAre("good1", "bad", "good2", "good3"));
  EXPECT_THAT(page["markers"],
              ElementsAre(json{{"kind", "m-deployment"}, {"label", "deployment 1"}},
                          json{{"kind", "m-batch"}, {"label", "batch 1/2"}},
                          json{{"kind", "m-batch"}, {"label", "batch 2/2"}}));
  EXPECT_EQ(pageSteps(page), stepEvents(events));
  ASSERT_THAT(page["failures"], SizeIs(1));
  EXPECT_EQ(page["failures"][0]["title"], "[bad] node: Create staging space directory");
  EXPECT_THAT(page["failures"][0]["error"].get<std::string>(),
              HasSubstr("Connection to bad closed. " + kPayload + " ***"));
  bool payloadInDiff = false;
  for (const json& steps : page["step_data"]["targets"]) {
    for (const json& step : steps) {
      for (const json& line : step[6])
        payloadInDiff |= line.get<std::string>().find(kPayload) != std::string::npos;
    }
  }
  EXPECT_TRUE(payloadInDiff) << page["step_data"];

  const std::string html = readFile(dir / "page.html");
  EXPECT_EQ(html.find("<img"), std::string::npos);
  qel::testing::SecretAudit audit;
  audit.add("admin_pass", kSecret);
  audit.check("page", html);

  const Rendered rendered = renderInChromium(dir, dir / "page.html");
  EXPECT_THAT(rendered.console, IsEmpty());
  EXPECT_EQ(occurrences(rendered.dom, "<g class=\"row\""), 4u) << rendered.dom.substr(0, 2000);
  EXPECT_EQ(rendered.dom.find("<img"), std::string::npos);

  ProgramRun again =
      runProgram(kProgram, {"-html", dir / "again.html", "-from-events", dir / "events.jsonl"});
  ASSERT_EQ(again.status, 0) << again.err;
  const json replayed = pageSummary(dir / "again.html");
  ASSERT_FALSE(replayed.is_null());
  for (const char* part :
       {"exit_status", "errors", "targets", "states", "timeline_rows", "markers", "failures"}) {
    EXPECT_EQ(replayed[part], page[part]) << part;
  }
  // The run's page takes each step's start from the clock, the events file's from its line: the
  // two may differ by a millisecond.
  EXPECT_EQ(withoutStarts(replayed["step_data"]), withoutStarts(page["step_data"]));

  const json metrics = metricsSummary(dir / "run.prom");
  ASSERT_FALSE(metrics.is_null());
  const json labels = {{"deployment", "deployment.yml"}, {"dry_run", "true"}};
  auto value = [&](const char* family, json extra = json::object()) {
    json wanted = labels;
    wanted.update(extra);
    for (const json& sample : metrics[family]["samples"]) {
      if (sample["labels"] == wanted) return sample["value"].get<double>();
    }
    ADD_FAILURE() << family << " " << wanted << " missing: " << metrics[family];
    return -1.0;
  };
  EXPECT_EQ(value("qel_installer_run_success"), 0);
  EXPECT_EQ(value("qel_installer_run_exit_status"), 1);
  EXPECT_EQ(value("qel_installer_changed"), 1);
  EXPECT_EQ(value("qel_installer_targets", {{"state", "failed"}}), 1);
  EXPECT_EQ(value("qel_installer_targets", {{"state", "ok"}}), 3);
  EXPECT_EQ(value("qel_installer_targets", {{"state", "not selected"}}), 0);
  for (const char* verdict : {"updated", "unchanged", "failed", "skipped"}) {
    EXPECT_EQ(value("qel_installer_steps", {{"verdict", verdict}}), ended["totals"][verdict]);
  }
  EXPECT_GT(value("qel_installer_run_start_timestamp_seconds"), 1.5e9);
  EXPECT_GE(value("qel_installer_run_duration_seconds"), 0);
  EXPECT_EQ(modeOf(dir / "run.prom"), 0644 & ~currentUmask());
}

// A fleet run in two shares, each selecting half of the targets, makes one page that shows each
// target as its own share ended it; a share whose record a kill cut short gets a banner and shows
// what it recorded.
TEST(HtmlPageProgramTest, SharesMakeOnePage) {
  qel::testing::TempDir dir;
  const std::string deployment = writeFleet(dir);
  for (const auto& [share, limit] : {std::pair{"a", "good1,bad"}, {"b", "good2,good3"}}) {
    ProgramRun run = runProgram(kProgram, {"-dry-run", "-deployment", deployment, "-limit", limit,
                                           "-events", dir / (std::string(share) + ".jsonl")});
    ASSERT_NE(run.status, -1) << run.err;
  }
  ProgramRun both = runProgram(kProgram, {"-html", dir / "both.html", "-from-events",
                                          dir / "a.jsonl" + "," + dir / "b.jsonl"});
  ASSERT_EQ(both.status, 0) << both.err;
  const json page = pageSummary(dir / "both.html");
  ASSERT_FALSE(page.is_null());
  EXPECT_EQ(page["exit_status"], "1");
  std::map<std::string, std::string> states;
  for (const json& row : page["targets"]) states[row["target"]] = row["state"];
  EXPECT_EQ(states, (std::map<std::string, std::string>{
                        {"good1", "ok"}, {"bad", "failed"}, {"good2", "ok"}, {"good3", "ok"}}));
  EXPECT_THAT(page["timeline_rows"], SizeIs(4));
  EXPECT_THAT(page["banners"], IsEmpty());

  // The record of share b as a kill leaves it: no run_ended, and half a line after the last.
  std::vector<std::string> lines = split(readFile(dir / "b.jsonl"), '\n');
  std::string cut;
  for (std::size_t i = 0; i + 3 < lines.size(); ++i) cut += lines[i] + "\n";
  cut += lines[lines.size() - 3].substr(0, 20);
  dir.write("b-killed.jsonl", cut);
  ProgramRun killed = runProgram(kProgram, {"-html", dir / "killed.html", "-from-events",
                                            dir / "a.jsonl" + "," + dir / "b-killed.jsonl"});
  ASSERT_EQ(killed.status, 0) << killed.err;
  const json cutPage = pageSummary(dir / "killed.html");
  ASSERT_FALSE(cutPage.is_null());
  EXPECT_EQ(cutPage["exit_status"], "none");
  ASSERT_THAT(cutPage["banners"], SizeIs(1));
  EXPECT_THAT(cutPage["banners"][0].get<std::string>(),
              ::testing::MatchesRegex(".*cut short.*killed.*line [0-9]+ \\(.*\\), before a line "
                                      "the kill tore.*"));
  states.clear();
  for (const json& row : cutPage["targets"]) states[row["target"]] = row["state"];
  EXPECT_EQ(states["bad"], "failed");
  EXPECT_THAT((std::vector<std::string>{states["good2"], states["good3"]}),
              ::testing::Contains(::testing::AnyOf("ok", "under way")));
  EXPECT_THAT(cutPage["markers"].back()["kind"], "m-cut");
}

// What -from-events refuses beside it and what it cannot read, and outputs that cannot be
// written: each one a line on standard error that names the file, and a failed status.
TEST(HtmlPageProgramTest, RefusalsAndFailedWrites) {
  qel::testing::TempDir dir;
  const std::string deployment = writeFleet(dir);
  ASSERT_EQ(runProgram(kProgram, {"-dry-run", "-deployment", deployment, "-limit", "good1",
                                  "-events", dir / "events.jsonl"})
                .status,
            0);
  const std::string notEvents = dir.write("notes.txt", "{\"hello\": 1}\n");
  const std::string blocker = dir.write("blocker", "a file where a folder should be\n");
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> errors;
  };
  const std::string events = dir / "events.jsonl";
  const Case cases[] = {
      {{"-html", dir / "p.html", "-from-events", events, "-limit", "good1"},
       {"-limit cannot stand beside -from-events, which renders recorded runs and runs nothing"}},
      {{"-html", dir / "p.html", "-from-events", events, "-retry", events},
       {"-retry cannot stand beside -from-events"}},
      {{"-html", dir / "p.html", "-from-events", events, "-dry-run"},
       {"-dry-run cannot stand beside -from-events"}},
      {{"-from-events", events}, {"-from-events needs -html, the page to write"}},
      {{"-html", dir / "p.html", "-from-events", dir / "missing.jsonl"},
       {"-from-events: " + dir / "missing.jsonl" + ": "}},
      {{"-html", dir / "p.html", "-from-events", notEvents},
       {"-from-events: " + notEvents + ": not an events file written by -events: line 1 lacks"}},
      {{"-html", blocker + "/p.html", "-from-events", events},
       {"html file: mkdir " + blocker + ": "}},
      {{"-dry-run", "-deployment", deployment, "-limit", "good1", "-html", blocker + "/p.html",
        "-metrics", blocker + "/run.prom"},
       {"html file: mkdir " + blocker + ": ", "metrics file: mkdir " + blocker + ": "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.arguments, " ")));
    ProgramRun run = runProgram(kProgram, c.arguments);
    EXPECT_EQ(run.status, 1) << run.out;
    std::vector<std::string> lines = split(run.err, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    ASSERT_THAT(lines, SizeIs(c.errors.size())) << run.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_THAT(lines[i], ::testing::StartsWith("qel-installer: " + c.errors[i]));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "p.html"));
}

// Ctrl-C, then Ctrl-C again and again while the run ends and writes its files: the page and the
// metrics are whole, no temporary file stays beside them, and both the page and the events tell
// that the operator's stop halted the run.
TEST(HtmlPageProgramTest, CtrlCWhileTheFilesAreWrittenLeavesNoTemporaryFile) {
  qel::testing::TempDir dir;
  const std::string held = dir / "held";
  const std::string deployment = writeFleet(
      dir, fmt::format("case \"$*\" in */mervanth_data*) echo \"$PPID\" > '{}'; sleep 1;; "
                       "esac\nexec '{}' \"$@\"\n",
                       held, kStandIn));
  std::filesystem::create_directory(dir / "out");
  std::jthread interrupter([&](std::stop_token stop) {
    while (readFile(held).empty()) {
      if (stop.stop_requested()) return;
      std::this_thread::sleep_for(10ms);
    }
    const pid_t pid = std::stoi(readFile(held));
    while (!stop.stop_requested() && ::kill(pid, SIGINT) == 0) std::this_thread::sleep_for(2ms);
  });
  ProgramRun run = runProgram(kProgram, {"-dry-run", "-deployment", deployment, "-limit", "bad",
                                         "-html", dir / "out/page.html", "-metrics",
                                         dir / "out/run.prom", "-events", dir / "events.jsonl"});
  interrupter.request_stop();
  interrupter.join();
  // Once the files are written, the signals end the program as usual: its status may be theirs.
  ASSERT_FALSE(readFile(held).empty()) << run.out << run.err;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("page.html", "run.prom"));
  const json page = pageSummary(dir / "out/page.html");
  ASSERT_FALSE(page.is_null());
  EXPECT_EQ(page["targets"][1]["state"], "cancelled");
  EXPECT_THAT(page["markers"], ::testing::Contains(json{
                                   {"kind", "m-halt"}, {"label", "the operator stopped the run"}}));
  const std::vector<json> events = checkedEvents(dir / "events.jsonl");
  ASSERT_THAT(events, ::testing::Not(IsEmpty()));
  EXPECT_EQ(events.back()["halt"]["reason"], "stop");
  EXPECT_FALSE(metricsSummary(dir / "out/run.prom").is_null());
}

}  // namespace
}  // namespace qel
