/*
 * Checks how readRetryRecord turns the events file of an earlier run into the targets to retry,
 * the deployment file they came from and the server addresses noted so far. Three tests build
 * events as JSON, let eventsFile complete and serialise them, and hand the text to readText, which
 * serves it from a memory file system. One asks for an absent file, and the last reads a file that
 * a real EventLog wrote to a temporary directory.
 */
#include "app/retry_record.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/event_log.h"
#include "files/local_file_system.h"
#include "support/error_matchers.h"
#include "support/memory_file_system.h"
#include "support/temp_dir.h"

namespace qel::app {
namespace {

using nlohmann::json;
using qel::testing::FailedWith;
using qel::testing::Succeeded;
using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::IsEmpty;
using ::testing::Pair;

// As long as a SHA-256 in hex. No file is hashed here; the tests only compare the value with what
// the record returns.
const std::string kSHA256(64, 'c');

json runStarted(bool dryRun = false) {
  return {{"event", "run_started"},
          {"version", "1.4.0"},
          {"deployment_file", "/srv/site/deployment.yml"},
          {"deployment_sha256", kSHA256},
          {"dry_run", dryRun},
          {"start_time", "2026-12-17T12:02:03.045Z"}};
}

// The component matters to the reader: a "server_fqdn" counts as an address when a "server" notes
// it, not when a "node" does.
json note(const std::string& target, const std::string& component, json fields) {
  return {{"event", "note"},        {"deployment", 0},  {"target", target},
          {"component", component}, {"text", "a note"}, {"fields", std::move(fields)}};
}

// The end of a run whose targets ended in the given states.
json runEnded(const std::vector<std::pair<std::string, std::string>>& states,
              const std::string& error = "") {
  // An explicit array, because a default json value would be written as null when there are no
  // states.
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
  // The member is left out when there is no error. When a run ended without targets, the refusal
  // quotes this text.
  if (!error.empty()) event["error"] = error;
  return event;
}

// The events as the file holds them, each with the members every line has.
std::string eventsFile(std::vector<json> events) {
  std::string text;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // These assignments replace whatever the event brought along, so a case that needs a wrong or
    // absent "v" has to dump its line itself.
    events[i]["v"] = 1;
    // The sequence starts at 1 in each call, so texts joined from two calls repeat numbers.
    events[i]["seq"] = i + 1;
    events[i]["time"] = "2026-12-17T12:02:03.045Z";
    text += events[i].dump() + "\n";
  }
  return text;
}

Expected<RetryRecord> readText(const std::string& content) {
  // The name given here returns in the error messages, and the refusal test relies on it for its
  // "-retry run.jsonl: " prefix.
  qel::testing::MemoryFileSystem fs({{"run.jsonl", content}});
  return readRetryRecord({}, fs, "run.jsonl");
}

TEST(RetryRecordTest, RetriesTargetsThatDidNotEndOkAndWereSelected) {
  // Of the seven states, "failed", "cancelled", "stopped" and "not started" lead to a retry, while
  // "ok", "not selected" and the unknown "paused" do not. The targets keep the order of the file:
  // node2 stays ahead of node1.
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
  EXPECT_THAT(record->targets, ElementsAre("web1", "node2", "node1", "db1"));
  EXPECT_THAT(record->serverAddresses, IsEmpty());
}

TEST(RetryRecordTest, KeepsTheLastAddressThatEachServerNoted) {
  // The second note of server1 replaces the first, even with another event between them. server2
  // gets no entry because its note has no "server_fqdn", and the event of an unknown kind is
  // passed over without an error.
  Expected<RetryRecord> record = readText(eventsFile({
      runStarted(),
      note("server1", "server", {{"server_fqdn", "old.example.test"}}),
      {{"event", "target_started"}, {"deployment", 0}, {"target", "server1"}},
      note("server1", "server", {{"server_fqdn", "server1.example.test"}}),
      // A Node repeats the address it was given, and a stopped Server notes what it waits for.
      note("node1", "node", {{"server_fqdn", "elsewhere.example.test"}, {"node_name", "node1"}}),
      note("server2", "server", {{"waiting_for", "Install the Server"}}),
      {{"event", "a_later_event"}, {"target", "server1"}},
      runEnded({{"server1", "ok"}, {"server2", "stopped"}, {"node1", "failed"}}),
  }));
  ASSERT_THAT(record, Succeeded());
  EXPECT_THAT(record->serverAddresses, ElementsAre(Pair("server1", "server1.example.test")));
  EXPECT_THAT(record->targets, ElementsAre("server2", "node1"));
}

TEST(RetryRecordTest, RefusesWhatCannotBeRetried) {
  const std::string started = eventsFile({runStarted()});
  // Placed after a broken line, this valid ending would yield node1 for a retry if the reader
  // merely skipped that line, so the case proves that it stops there.
  const std::string failedNode1 = eventsFile({runEnded({{"node1", "failed"}})});
  // The cases go from files that are no events file, through runs that never ended, to complete
  // runs with nothing to retry. Line numbers in the messages count from 1 but the index in
  // "targets[1]" counts from 0, so it means the second target. A dry run is refused even when one
  // of its targets failed.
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
      {eventsFile({runStarted(), note("server1", "server", {{"server_fqdn", "s1"}})}),
       "the run was killed before it ended (no run_ended event), so the states of its targets are "
       "unknown"},
      // The last line was cut off: the run did not end, whatever the line was.
      {started + R"({"v":1,"seq":2,"time":"2026-12-17T12:0)",
       "the run was killed before it ended (no run_ended event), so the states of its targets are "
       "unknown"},
      {eventsFile({runStarted(/*dryRun=*/true), runEnded({{"node1", "failed"}})}),
       "the run was a dry run, which leaves nothing to retry"},
      {eventsFile({runStarted(), runEnded({{"server1", "ok"}, {"node1", "not selected"}})}),
       "nothing to retry: every target ended ok or was not selected"},
      {eventsFile(
           {runStarted(), runEnded({}, "open /srv/site/deployment.yml: file does not exist")}),
       "nothing to retry: the run ended before it had targets: open /srv/site/deployment.yml: "
       "file does not exist"},
  };
  for (const auto& c : cases) {
    // Eq compares the whole message, so the prefix and the wording are both fixed. The content is
    // printed on failure, as the cases have no names.
    EXPECT_THAT(readText(c.content), FailedWith(Eq("-retry run.jsonl: " + c.message))) << c.content;
  }
}

TEST(RetryRecordTest, NamesTheFileThatCannotBeRead) {
  qel::testing::MemoryFileSystem fs;
  Expected<RetryRecord> record = readRetryRecord({}, fs, "gone.jsonl");
  EXPECT_THAT(record, FailedWith(Eq("-retry gone.jsonl: file does not exist")));
  // The message gains a prefix with the file's name, but the kind of error must survive it, so
  // that a caller can still ask for kFileNotFound.
  EXPECT_TRUE(!record && record.error().is(kFileNotFound));
}

// What the event log writes, the retry reads: a change to either shows here.
TEST(RetryRecordTest, ReadsTheFileThatTheEventLogWrote) {
  // Declared outside the inner block so that the directory outlives both the writing and the
  // reading.
  qel::testing::TempDir dir;
  const std::string path = dir / "run.jsonl";
  {
    // The block ends the life of the log, which has taken over the descriptor, before the file is
    // read back.
    Expected<FileDescriptor> file = openEventFile(path);
    ASSERT_THAT(file, Succeeded());
    EventLog log(std::move(*file), std::make_shared<trace::LearnedSecrets>());
    const install::TargetRef server1{.name = "server1", .run = 0};
    const install::TargetRef node1{.name = "node1", .run = 1};
    log.runStarted({.version = "1.4.0",
                    .deploymentPath = "/srv/site/deployment.yml",
                    .deploymentSHA256 = kSHA256});
    // This note is the source of the address expected at the end; its component and field name
    // must be the ones the reader looks for.
    log.note({.where = {.target = server1, .component = "server"},
              .text = "Server FQDN: server1.example.test",
              .fields = {{"server_fqdn", "server1.example.test"}}});
    // The reader takes nothing from this event. It is here to show that one between the start and
    // the end of a run does no harm.
    log.stopRequested({.waiting = {{.ref = {.where = {.target = node1, .component = "node"},
                                            .step = "Install the Node"}}},
                       .killHint = "Ctrl-C again to kill"});
    // The four targets cover the choice: server1 keeps its default ending and is not retried,
    // node1 was stopped and node2 never started, so both are, and node3 is left out because it was
    // not selected.
    log.runEnded({.exitStatus = 1,
                  .error = "stopped",
                  .targets = std::vector<install::TargetSummary>{
                      {.name = "server1", .started = true},
                      {.name = "node1", .started = true, .ending = install::TargetEnding::kStopped},
                      {.name = "node2", .started = false},
                      {.name = "node3", .started = false, .selected = false}}});
    // Checked before reading, so that a failed write is reported as such and not as a puzzling
    // error of the reader.
    ASSERT_THAT(log.error(), Succeeded());
  }
  files::LocalFileSystem fs;
  Expected<RetryRecord> record = readRetryRecord({}, fs, path);
  ASSERT_THAT(record, Succeeded());
  EXPECT_EQ(record->deploymentPath, "/srv/site/deployment.yml");
  EXPECT_EQ(record->deploymentSHA256, kSHA256);
  EXPECT_THAT(record->targets, ElementsAre("node1", "node2"));
  EXPECT_THAT(record->serverAddresses, ElementsAre(Pair("server1", "server1.example.test")));
}

}  // namespace
}  // namespace qel::app
