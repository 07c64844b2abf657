/*
 * Checks how the events file of an earlier run is read back to find which targets a retry has to
 * take on. Small builders make events as JSON, eventsFile turns them into the lines of a file, and
 * readText gives that text to readRetryRecord through a file system in memory. A finished run
 * yields its targets from its run_ended event; a run cut short yields a record that targetsLeft
 * completes with the configuration. The last two tests let the real event log write the file, so
 * that writer and reader cannot drift apart unnoticed.
 */
#include "run/retry_record.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files/local_file_system.h"
#include "output/event_log.h"
#include "support/error_matchers.h"
#include "support/memory_file_system.h"
#include "support/temp_dir.h"

namespace qel::run {
namespace {

using nlohmann::json;
using qel::testing::FailedWith;
using qel::testing::Succeeded;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::IsEmpty;
using ::testing::Pair;

// As long as a SHA-256 digest in hexadecimal, and made of a valid digit.
const std::string kSHA256(64, 'c');

// The first event of a run without the "selected" member. That is enough for a run that ended, but
// not for one that was killed.
json runStarted(bool dryRun = false) {
  return {{"event", "run_started"},
          {"version", "1.4.0"},
          {"deployment_file", "/srv/site/deployment.yml"},
          {"deployment_sha256", kSHA256},
          {"dry_run", dryRun},
          {"start_time", "2026-12-17T12:02:03.045Z"}};
}

// event with fields added or replaced.
json with(json event, const json& fields) {
  // update replaces a member as a whole; objects inside it are not merged. The event is a copy, so
  // the caller's stays as it was.
  event.update(fields);
  return event;
}

// The start of a run that selected the given targets.
json runStartedWith(const std::vector<std::string>& selected) {
  return with(runStarted(), {{"selected", selected}});
}

// Deployments are counted from 0 in the events, so 1 is the second deployment of the file.
json targetEvent(const std::string& event, const std::string& target, int deployment = 0) {
  return {{"event", event}, {"deployment", deployment}, {"target", target}};
}

json targetEnded(const std::string& target, const std::string& state, int deployment = 0) {
  return with(targetEvent("target_ended", target, deployment), {{"state", state},
                                                                {"duration_ms", 10},
                                                                {"updated", 1},
                                                                {"unchanged", 0},
                                                                {"failed", 0},
                                                                {"skipped", 0}});
}

json stepEvent(const std::string& event, const std::string& target, const std::string& step) {
  return with(targetEvent(event, target), {{"component", "node"}, {"step", step}});
}

// The JSON library reads a braced list of pairs that start with a text as an object, which is why
// the events need no explicit object type.
json note(const std::string& target, const std::string& component, json fields) {
  return {{"event", "note"},        {"deployment", 0},  {"target", target},
          {"component", component}, {"text", "a note"}, {"fields", std::move(fields)}};
}

// The end of a run whose targets ended in the given states.
json runEnded(const std::vector<std::pair<std::string, std::string>>& states,
              const std::string& error = "") {
  // An explicit array, so that a run that ended without targets is written with "targets": [] and
  // not null.
  json targets = json::array();
  for (const auto& [target, state] : states) {
    targets.push_back({{"target", target},
                       {"state", state},
                       {"updated", 0},
                       {"unchanged", 0},
                       {"failed", 0},
                       {"skipped", 0},
                       {"duration_ms", 10}});
  }
  json event = {{"event", "run_ended"},
                {"exit_status", 1},
                {"totals", {{"updated", 0}, {"unchanged", 0}, {"failed", 0}, {"skipped", 0}}},
                {"targets", targets}};
  // The member is left out when there is no error, rather than written as an empty text.
  if (!error.empty()) event["error"] = error;
  return event;
}

// The events as the file holds them, each with the members every line has.
std::string eventsFile(std::vector<json> events) {
  // Takes the events by value because it stamps them. Numbering starts at 1 in each call, like the
  // line numbers in the reader's messages. The version is overwritten too, so a case that needs a
  // wrong or missing "v" has to dump its line by hand.
  std::string text;
  for (std::size_t i = 0; i < events.size(); ++i) {
    events[i]["v"] = 1;
    events[i]["seq"] = i + 1;
    events[i]["time"] = "2026-12-17T12:02:03.045Z";
    text += events[i].dump() + "\n";
  }
  return text;
}

// The path is fixed, which is why the messages expected below start with "-retry run.jsonl: ".
Expected<RetryRecord> readText(const std::string& content) {
  qel::testing::MemoryFileSystem fs({{"run.jsonl", content}});
  return readRetryRecord({}, fs, "run.jsonl");
}

TEST(RetryRecordTest, RetriesTargetsThatDidNotEndOkAndWereSelected) {
  Expected<RetryRecord> record = readText(eventsFile({
      runStarted(),
      runEnded({{"web1", "failed"},
                {"server1", "ok"},
                {"node2", "cancelled"},
                {"node9", "not selected"},
                {"node1", "stopped"},
                // A state of a later version is left alone.
                {"node7", "paused"},
                {"db1", "not started"}}),
  }));
  ASSERT_THAT(record, Succeeded());
  EXPECT_EQ(record->deploymentPath, "/srv/site/deployment.yml");
  EXPECT_EQ(record->deploymentSHA256, kSHA256);
  // Failed, cancelled, stopped and not started targets are retried, in the order in which
  // run_ended lists them.
  EXPECT_THAT(record->targets, ElementsAre("web1", "node2", "node1", "db1"));
  EXPECT_THAT(record->serverAddresses, IsEmpty());
}

TEST(RetryRecordTest, KeepsTheLastAddressThatEachServerNoted) {
  Expected<RetryRecord> record = readText(eventsFile({
      runStarted(),
      note("server1", "server", {{"server_fqdn", "old.example.test"}}),
      {{"event", "target_started"}, {"deployment", 0}, {"target", "server1"}},
      note("server1", "server", {{"server_fqdn", "server1.example.test"}}),
      // A Node repeats the address it was given, and a stopped Server notes what it waits for.
      note("node1", "node", {{"server_fqdn", "elsewhere.example.test"}, {"node_name", "node1"}}),
      note("server2", "server", {{"waiting_for", "Install the Server"}}),
      // A retry of a target's first contact is a note of the target, without a component.
      {{"event", "note"},
       {"deployment", 0},
       {"target", "node1"},
       {"text", "retrying: [node1] connect (1 of 2): Connection refused"},
       {"fields", {{"retrying", "connect"}, {"server_fqdn", "not.a.server.example.test"}}}},
      {{"event", "a_later_event"}, {"target", "server1"}},
      runEnded({{"server1", "ok"}, {"server2", "stopped"}, {"node1", "failed"}}),
  }));
  ASSERT_THAT(record, Succeeded());
  // A note counts only if it comes from the server component and has a server_fqdn field. Of the
  // two that server1 wrote the later one wins, and the addresses noted for node1 are passed over
  // even though the field has the same name.
  EXPECT_THAT(record->serverAddresses, ElementsAre(Pair("server1", "server1.example.test")));
  EXPECT_THAT(record->targets, ElementsAre("server2", "node1"));
}

// Covers three kinds of refusal: text that is not an events file, a killed run whose selection is
// unknown, and a run that leaves nothing to retry. Lines are counted from 1 in the messages, but
// entries of "targets" from 0, so targets[1] is the second. A dry run is refused as such even when
// its end is missing, before the question of what it left arises.
TEST(RetryRecordTest, RefusesWhatCannotBeRetried) {
  // Both texts end with a line break, so that a case can put a broken line between or after them.
  const std::string started = eventsFile({runStarted()});
  const std::string failedNode1 = eventsFile({runEnded({{"node1", "failed"}})});
  const struct {
    std::string content;
    std::string message;
  } cases[] = {
      {"", "not an events file written by -events: it holds no event"},
      {"\n\n", "not an events file written by -events: it holds no event"},
      {"deployments:\n  - targets: [node1]\n",
       "not an events file written by -events: line 1 is not a JSON object"},
      {started + "[1, 2]\n" + failedNode1,
       "not an events file written by -events: line 2 is not a JSON object"},
      {eventsFile({note("server1", "server", json::object()), runStarted()}),
       "not an events file written by -events: its first event is \"note\", not run_started"},
      {started + json{{"v", 2}, {"seq", 2}, {"event", "note"}}.dump() + "\n",
       "not an events file written by -events: line 2 has \"v\": 2, want 1"},
      {json{{"seq", 1}, {"event", "run_started"}}.dump() + "\n",
       "not an events file written by -events: line 1 lacks \"v\""},
      {eventsFile({json{{"event", "run_started"}, {"deployment_file", "/d.yml"}}}),
       "not an events file written by -events: line 1: run_started event lacks a text "
       "\"deployment_sha256\""},
      {eventsFile({runStarted(), json::parse(R"({"event":"run_ended","targets":[
           {"target":"node1","state":"failed"},{"target":"node2"}]})")}),
       "not an events file written by -events: line 2: run_ended event lacks a text \"target\" "
       "and \"state\" in targets[1]"},
      {eventsFile({runStarted(), runEnded({{"node1", "failed"}}), runStarted(),
                   runEnded({{"node1", "ok"}})}),
       "not an events file written by -events: line 3 starts a second run"},
      // A run killed before its end that does not say what it selected.
      {eventsFile({runStarted(), note("server1", "server", {{"server_fqdn", "s1"}})}),
       "the run was killed before it ended (no run_ended event), and its run_started event does "
       "not name the targets it selected (a version that did not record them wrote it), so what "
       "is left to do is unknown"},
      {eventsFile({runStartedWith({"node1"}), {{"event", "target_ended"}, {"target", "node1"}}}),
       "not an events file written by -events: line 2: target_ended event lacks a text "
       "\"target\" and \"state\" and a \"deployment\""},
      {eventsFile({with(runStarted(), {{"selected", "node1"}})}),
       "not an events file written by -events: line 1: run_started event lacks a list of texts "
       "\"selected\""},
      {eventsFile({runStarted(/*dryRun=*/true), runEnded({{"node1", "failed"}})}),
       "the run was a dry run, which leaves nothing to retry"},
      {eventsFile({with(runStartedWith({"node1"}), {{"dry_run", true}})}),
       "the run was a dry run, which leaves nothing to retry"},
      {eventsFile({runStarted(), runEnded({{"server1", "ok"}, {"node1", "not selected"}})}),
       "nothing to retry: every target ended ok or was not selected"},
      {eventsFile(
           {runStarted(), runEnded({}, "open /srv/site/deployment.yml: file does not exist")}),
       "nothing to retry: the run ended before it had targets: open /srv/site/deployment.yml: "
       "file does not exist"},
  };
  for (const auto& c : cases) {
    // Eq compares the whole message, the prefix with the option and the file included, so a change
    // of wording has to be made here too.
    EXPECT_THAT(readText(c.content), FailedWith(Eq("-retry run.jsonl: " + c.message))) << c.content;
  }
}

// A run killed before its end: the targets it selected are left to do unless each of their runs,
// one per naming in each deployment of the file, ended ok; the line before the report says where
// the record stops and which steps were under way.
TEST(RetryRecordTest, ARunKilledBeforeItsEndLeavesWhatDidNotEndOk) {
  // n4 is named by both deployments and so has two runs, while the others have one. It is done
  // only when it ended ok in deployment 0 and in deployment 1.
  Expected<config::Config> config = config::parse(
      "targets: {n1: {}, n2: {}, n3: {}, n4: {}}\n"
      "deployments:\n"
      "  - {targets: [n1, n2, n3, n4], components: [node], parallel: 2}\n"
      "  - {targets: [n4], components: [node]}\n");
  ASSERT_THAT(config, Succeeded());
  const std::vector<std::string> all = {"n1", "n2", "n3", "n4"};
  const json started = runStartedWith(all);
  // Some cases leave this event out: what is left follows from the selection, the configuration
  // and the target_ended events.
  const json deployment = {
      {"event", "deployment_started"}, {"deployment", 0}, {"targets", all}, {"parallel", 2}};
  const struct {
    const char* name;
    std::vector<json> events;
    // What follows the last whole line: a line cut off by the kill.
    std::string torn;
    // Expected from targetsLeft, in the order of the selection. A target without any target_ended
    // event is left just like one that failed.
    std::vector<std::string> left;
    std::string lastEvent;
    // Steps started but not ended, in the order they started. In the case of three step_started
    // events, n1 ended its first step, so only its second remains, after the one n2 had begun
    // earlier.
    std::vector<std::string> underWay;
  } cases[] = {
      {"killed before any target ended",
       {started, deployment, targetEvent("target_started", "n1")},
       "",
       all,
       "target_started [n1]",
       {}},
      {"killed between targets",
       {started, deployment, targetEnded("n1", "ok"), targetEnded("n2", "failed"),
        targetEnded("n3", "ok")},
       "",
       {"n2", "n4"},
       "target_ended [n3]",
       {}},
      {"killed in the middle of steps",
       {started, deployment, targetEvent("target_started", "n1"),
        targetEvent("target_started", "n2"), stepEvent("step_started", "n2", "Install the Node"),
        stepEvent("step_started", "n1", "Add package repository"),
        stepEvent("step_ended", "n1", "Add package repository"),
        stepEvent("step_started", "n1", "Install the Node"), targetEnded("n3", "ok")},
       "",
       {"n1", "n2", "n4"},
       "target_ended [n3]",
       {"[n2] Install the Node", "[n1] Install the Node"}},
      {"the last line torn",
       {started, deployment, targetEnded("n1", "ok"), stepEvent("step_started", "n2", "Install")},
       R"({"v":1,"seq":5,"time":"2026-12-17T12:0)",
       {"n2", "n3", "n4"},
       "step_started [n2] Install",
       {"[n2] Install"}},
      {"a killed -limit run retries none that it did not select",
       {runStartedWith({"n2", "n4"}), targetEnded("n2", "ok")},
       "",
       {"n4"},
       "target_ended [n2]",
       {}},
      {"a target that two deployments name, ok in only one",
       {started, deployment, targetEnded("n1", "ok"), targetEnded("n2", "ok"),
        targetEnded("n3", "ok"), targetEnded("n4", "ok"), targetEnded("n4", "cancelled", 1)},
       "",
       {"n4"},
       "target_ended [n4]",
       {}},
      {"every run ended ok, the run's end was lost",
       {started, targetEnded("n1", "ok"), targetEnded("n2", "ok"), targetEnded("n3", "ok"),
        targetEnded("n4", "ok"), targetEnded("n4", "ok", 1)},
       "",
       {},
       "target_ended [n4]",
       {}},
      {"a selected target that the file no longer has stays, for the retry to name it",
       {runStartedWith({"n1", "web1"}), targetEnded("n1", "ok")},
       "",
       {"web1"},
       "target_ended [n1]",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<RetryRecord> record = readText(eventsFile(c.events) + c.torn);
    // Succeeds even if nothing turns out to be left. For a finished run the reader itself refuses
    // that, but here the answer needs the configuration, which the reader does not have.
    ASSERT_THAT(record, Succeeded());
    // This member is what marks a record without a run_ended event; it has to be there before the
    // lines below look into it.
    ASSERT_TRUE(record->cutShort.has_value());
    EXPECT_EQ(targetsLeft(*record, *config), c.left);
    // Counts whole lines only. With four events and a torn fifth line the last line is 4, and the
    // torn text is reported by the flag instead of being refused as bad JSON.
    EXPECT_EQ(record->cutShort->lastLine, c.events.size());
    EXPECT_EQ(record->cutShort->lastEvent, c.lastEvent);
    EXPECT_EQ(record->cutShort->torn, !c.torn.empty());
    EXPECT_EQ(record->cutShort->underWay, c.underWay);
  }
}

TEST(RetryRecordTest, NamesTheFileThatCannotBeRead) {
  qel::testing::MemoryFileSystem fs;
  Expected<RetryRecord> record = readRetryRecord({}, fs, "gone.jsonl");
  EXPECT_THAT(record, FailedWith(Eq("-retry gone.jsonl: file does not exist")));
  // The prefix added to the message must not hide the kind of the error: a caller can still tell a
  // missing file from other failures.
  EXPECT_TRUE(!record && record.error().is(kFileNotFound));
}

// What the event log writes, the retry reads: a change to either shows here.
TEST(RetryRecordTest, ReadsTheFileThatTheEventLogWrote) {
  qel::testing::TempDir dir;
  const std::string path = dir / "run.jsonl";
  {
    Expected<FileDescriptor> file = output::openEventFile(path);
    ASSERT_THAT(file, Succeeded());
    // The descriptor moves into the log, and the log goes out of scope with the block, before the
    // file is read back.
    output::EventLog log(std::move(*file), std::make_shared<trace::LearnedSecrets>());
    const events::TargetRef server1{.name = "server1", .run = 0};
    const events::TargetRef node1{.name = "node1", .run = 1};
    log.runStarted({.version = "1.4.0",
                    .deploymentPath = "/srv/site/deployment.yml",
                    .deploymentSHA256 = kSHA256});
    // The address stands both in the text and in the fields; the reader takes it from the fields,
    // so the sentence may be worded differently.
    log.note({.where = {.target = server1, .component = "server"},
              .text = "Server FQDN: server1.example.test",
              .fields = {{"server_fqdn", "server1.example.test"}}});
    // An event the retry has no use for. It lies between those that matter, and the reader has to
    // get past it.
    log.stopRequested({.waiting = {{.ref = {.where = {.target = node1, .component = "node"},
                                            .step = "Install the Node"}}},
                       .killHint = "Ctrl-C again to kill"});
    // One target for each outcome that matters: server1 keeps the default ending, which is written
    // as ok, node1 was halted, node2 never started and node3 was not selected.
    log.runEnded({.exitStatus = 1,
                  .error = "stopped",
                  .targets = std::vector<events::TargetSummary>{
                      {.name = "server1", .started = true},
                      {.name = "node1", .started = true, .ending = events::TargetEnding::kHalted},
                      {.name = "node2", .started = false},
                      {.name = "node3", .started = false, .selected = false}}});
    // Asked before the file is read, so that a failure of the log shows as its own and not as a
    // puzzling record.
    ASSERT_THAT(log.error(), Succeeded());
  }
  files::LocalFileSystem fs;
  Expected<RetryRecord> record = readRetryRecord({}, fs, path);
  ASSERT_THAT(record, Succeeded());
  EXPECT_EQ(record->deploymentPath, "/srv/site/deployment.yml");
  EXPECT_EQ(record->deploymentSHA256, kSHA256);
  // The halted target and the one that never started remain. node3 also has started false, but it
  // was not selected and so must not be retried.
  EXPECT_THAT(record->targets, ElementsAre("node1", "node2"));
  EXPECT_THAT(record->serverAddresses, ElementsAre(Pair("server1", "server1.example.test")));
}

// The record of a killed run as the event log writes it: its start names the selection, which the
// retry reads with the runs that ended ok and the step under way.
TEST(RetryRecordTest, ReadsTheRecordOfAKilledRunThatTheEventLogWrote) {
  qel::testing::TempDir dir;
  const std::string path = dir / "run.jsonl";
  {
    Expected<FileDescriptor> file = output::openEventFile(path);
    ASSERT_THAT(file, Succeeded());
    output::EventLog log(std::move(*file), std::make_shared<trace::LearnedSecrets>());
    const events::TargetRef node1{.name = "node1", .run = 0};
    const events::TargetRef node2{.name = "node2", .run = 1};
    // The selection is given here because no runEnded call follows: without it the reader would
    // refuse the record of a killed run.
    log.runStarted({.version = "1.4.0",
                    .deploymentPath = "/srv/site/deployment.yml",
                    .deploymentSHA256 = kSHA256,
                    .selected = std::vector<std::string>{"node1", "node2", "node3"}});
    log.targetStarted(node1);
    // An ending that is not set means completed, so node1 must come back as ok and drop out of
    // what is left.
    log.targetEnded({.target = node1});
    log.targetStarted(node2);
    // Neither this step nor its target is ended before the log goes away, which leaves the file as
    // a kill at this point would.
    log.stepStarted({.where = {.target = node2, .component = "node"}, .step = "Install the Node"});
    ASSERT_THAT(log.error(), Succeeded());
  }
  // Names the same three targets as the log's selection, once each, so a single ok ending is
  // enough to finish one.
  Expected<config::Config> config = config::parse(
      "targets: {node1: {}, node2: {}, node3: {}}\n"
      "deployments: [{targets: [node1, node2, node3], components: [node]}]\n");
  ASSERT_THAT(config, Succeeded());
  files::LocalFileSystem fs;
  Expected<RetryRecord> record = readRetryRecord({}, fs, path);
  ASSERT_THAT(record, Succeeded());
  ASSERT_TRUE(record->cutShort.has_value());
  // node2 was started without ending, and node3 appears nowhere but in the selection; both are
  // left.
  EXPECT_THAT(targetsLeft(*record, *config), ElementsAre("node2", "node3"));
  // One line for each of the five calls on the log, from runStarted to stepStarted.
  EXPECT_EQ(record->cutShort->lastLine, 5u);
  EXPECT_THAT(record->cutShort->underWay, ElementsAre("[node2] Install the Node"));
}

}  // namespace
}  // namespace qel::run
