/*
 * Checks the event log from both ends: events go in through EventLog's methods, and the JSON lines
 * come back from the file or pipe that openEventFile opened. A table pairs a call for each event
 * with the object expected, and the first test raises all of them on one log, so the sequence
 * numbers depend on the table's order. The second test covers what openEventFile does with an old
 * file, a pipe and a directory that does not exist. Secrets reach the log through a shared
 * LearnedSecrets object, which the first test fills before it raises anything.
 */
#include "output/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/error_matchers.h"
#include "support/run_files.h"
#include "support/temp_dir.h"

namespace qel::output {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qel::testing::Succeeded;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// The run number differs from the deployment number on purpose of comparison: the expected lines
// carry "deployment" 1, and none of them holds the 4.
const events::TargetRef kNode1{.name = "node1", .deployment = 1, .run = 4};
// The component nests its target here, while the expected JSON is flat, with deployment, target
// and component side by side.
const events::ComponentRef kNodeOnNode1{.target = kNode1, .component = "node"};

struct Case {
  // Takes the log by reference because all cases write to the same one, and "seq" has to run on
  // from case to case.
  std::function<void(EventLog&)> raise;
  // The line less "v", "seq" and "time".
  json expected;
};

// Every event with the fields a reader gets, in the order the run raises them.
const std::vector<Case>& cases() {
  // Built on the first call and then kept, so raising and comparing use the same rows.
  // nlohmann::json takes a braced list for an object only if every element is a pair that starts
  // with a string; {"node1", "node2"} therefore becomes an array, while {{"event", "note"}}
  // becomes an object.
  static const std::vector<Case> table = {
      {[](EventLog& log) {
         // The 45ms must come out as ".045", padded to three digits, and the time is written in
         // UTC with a trailing Z. The hash is any 64 characters, since the log is expected to pass
         // it through unchanged.
         log.runStarted({.version = "1.4.0",
                         .deploymentPath = "/srv/site/deployment.yml",
                         .deploymentSHA256 = std::string(64, 'a'),
                         .dryRun = true,
                         .startTime = std::chrono::sys_days(std::chrono::year(2026) /
                                                            std::chrono::December / 17) +
                                      12h + 2min + 3s + 45ms});
       },
       {{"event", "run_started"},
        {"version", "1.4.0"},
        {"deployment_file", "/srv/site/deployment.yml"},
        {"deployment_sha256", std::string(64, 'a')},
        {"dry_run", true},
        {"start_time", "2026-12-17T12:02:03.045Z"}}},
      {[](EventLog& log) {
         log.deploymentStarted({.index = 1, .targets = {"node1", "node2"}, .parallel = 3});
       },
       {{"event", "deployment_started"},
        {"deployment", 1},
        {"targets", {"node1", "node2"}},
        {"parallel", 3}}},
      {[](EventLog& log) { log.targetStarted(kNode1); },
       {{"event", "target_started"}, {"deployment", 1}, {"target", "node1"}}},
      {[](EventLog& log) { log.componentStarted(kNodeOnNode1); },
       {{"event", "component_started"},
        {"deployment", 1},
        {"target", "node1"},
        {"component", "node"}}},
      {[](EventLog& log) { log.stepStarted({.where = kNodeOnNode1, .step = "Install the Node"}); },
       {{"event", "step_started"},
        {"deployment", 1},
        {"target", "node1"},
        {"component", "node"},
        {"step", "Install the Node"}}},
      {[](EventLog& log) {
         // Durations are cut to whole milliseconds, not rounded: 1234567us is 1234.567ms and is
         // logged as 1234. With no error, diff or output set, the expected line has none of those
         // keys.
         log.stepEnded({.ref = {.where = kNodeOnNode1, .step = "Refresh package metadata"},
                        .outcome = events::StepOutcome::kUpdated,
                        .duration = 1234567us,
                        .routine = true});
       },
       {{"event", "step_ended"},
        {"deployment", 1},
        {"target", "node1"},
        {"component", "node"},
        {"step", "Refresh package metadata"},
        {"verdict", "updated"},
        {"duration_ms", 1234},
        {"routine", true}}},
      {[](EventLog& log) {
         // The text mixes what JSON must escape (quote, backslash, line feed, control byte) with
         // 0xff, which cannot occur in UTF-8. The order of the two fields does not matter, because
         // nlohmann::json compares objects by key.
         log.note({.where = kNodeOnNode1,
                   .text = "Server FQDN: backup1.example.com, Node name: node1 \"q\\\n\x01\xff",
                   .fields = {{"server_fqdn", "backup1.example.com"}, {"node_name", "node1"}}});
       },
       {{"event", "note"},
        {"deployment", 1},
        {"target", "node1"},
        {"component", "node"},
        // Escaped as JSON wants, a byte that is not UTF-8 replaced.
        {"text", "Server FQDN: backup1.example.com, Node name: node1 \"q\\\n\u0001\uFFFD"},
        {"fields", {{"node_name", "node1"}, {"server_fqdn", "backup1.example.com"}}}}},
      {[](EventLog& log) {
         // The password is the one the test adds to the learned secrets, so the expected error
         // holds *** in its place. Without that add, this case would fail. The unset duration is
         // still written, as 0, and so is "routine".
         log.stepEnded({.ref = {.where = kNodeOnNode1, .step = "Register the Node"},
                        .outcome = events::StepOutcome::kFailed,
                        .error = "Register the Node: password Canary-77 refused"});
       },
       {{"event", "step_ended"},
        {"deployment", 1},
        {"target", "node1"},
        {"component", "node"},
        {"step", "Register the Node"},
        {"verdict", "failed"},
        {"error", "Register the Node: password *** refused"},
        {"duration_ms", 0},
        {"routine", false}}},
      {[](EventLog& log) {
         // Once a step has a diff, all five lists are written, empty ones too, whereas the cases
         // without a diff have no "diff" key at all. json::array() is spelled out because empty
         // braces would not give an array. The service's unset "enabled" change is left out of its
         // object.
         log.stepEnded(
             {.ref = {.where = kNodeOnNode1, .step = "Restart the Node service"},
              .outcome = events::StepOutcome::kUpdated,
              .diff = {.services = {{.name = "mervanth-node",
                                     .active = modules::StateChange{"active", "restarted"},
                                     .triggeredBy = {"Install the Node"}}}}});
       },
       {{"event", "step_ended"},
        {"deployment", 1},
        {"target", "node1"},
        {"component", "node"},
        {"step", "Restart the Node service"},
        {"verdict", "updated"},
        {"duration_ms", 0},
        {"routine", false},
        {"diff",
         {{"files", json::array()},
          {"packages", json::array()},
          {"services",
           {{{"name", "mervanth-node"},
             {"active", {{"from", "active"}, {"to", "restarted"}}},
             {"triggered_by", {"Install the Node"}}}}},
          {"firewall", json::array()},
          {"created", json::array()}}}}},
      {[](EventLog& log) {
         // The output lines of a failed step are kept as an array of strings next to the error,
         // and the key appears only in this case, the one that sets them.
         log.stepEnded(
             {.ref = {.where = kNodeOnNode1, .step = "Check that the Node service stays up"},
              .outcome = events::StepOutcome::kFailed,
              .error = "Check that the Node service stays up: mervanth-node left active "
                       "after 2s (failed, exit-code)",
              .output = {"node-agent[42]: cannot load libmervanth-crypto.so.3"}});
       },
       {{"event", "step_ended"},
        {"deployment", 1},
        {"target", "node1"},
        {"component", "node"},
        {"step", "Check that the Node service stays up"},
        {"verdict", "failed"},
        {"error",
         "Check that the Node service stays up: mervanth-node left active after 2s (failed, "
         "exit-code)"},
        {"duration_ms", 0},
        {"routine", false},
        {"output", {"node-agent[42]: cannot load libmervanth-crypto.so.3"}}}},
      {[](EventLog& log) {
         // No ending is passed here, yet "state" is expected to be "failed": the error alone
         // decides it.
         log.componentEnded({.where = kNodeOnNode1, .error = "Register the Node: failed"});
       },
       {{"event", "component_ended"},
        {"deployment", 1},
        {"target", "node1"},
        {"component", "node"},
        {"state", "failed"},
        {"error", "Register the Node: failed"},
        {"duration_ms", 0}}},
      {[](EventLog& log) {
         // The four step counts are positional: updated, unchanged, failed, skipped. So {1, 0, 1,
         // 0} means one updated and one failed step. The count of 0 for the others is written too.
         log.targetEnded({.target = kNode1,
                          .ending = events::TargetEnding::kFailed,
                          .error = "Register the Node: failed",
                          .duration = 2s,
                          .steps = {1, 0, 1, 0}});
       },
       {{"event", "target_ended"},
        {"deployment", 1},
        {"target", "node1"},
        {"state", "failed"},
        {"error", "Register the Node: failed"},
        {"duration_ms", 2000},
        {"updated", 1},
        {"unchanged", 0},
        {"failed", 1},
        {"skipped", 0}}},
      {[](EventLog& log) {
         // The same event with a rollback gains a nested "rolled_back" object, while the case
         // before it, which sets none, must not have the key.
         log.targetEnded(
             {.target = kNode1,
              .ending = events::TargetEnding::kFailed,
              .error = "Check it: left active; rolled back mervanth-node 1.2-1 -> 1.1-1",
              .steps = {2, 0, 1, 0},
              .rolledBack =
                  events::RolledBack{.package = "mervanth-node", .from = "1.2-1", .to = "1.1-1"}});
       },
       {{"event", "target_ended"},
        {"deployment", 1},
        {"target", "node1"},
        {"state", "failed"},
        {"error", "Check it: left active; rolled back mervanth-node 1.2-1 -> 1.1-1"},
        {"duration_ms", 0},
        {"updated", 2},
        {"unchanged", 0},
        {"failed", 1},
        {"skipped", 0},
        {"rolled_back", {{"package", "mervanth-node"}, {"from", "1.2-1"}, {"to", "1.1-1"}}}}},
      {[](EventLog& log) {
         // Carries the same fields as the start of the deployment, so a reader can tell which one
         // ended without looking back.
         log.deploymentEnded({.index = 1, .targets = {"node1", "node2"}, .parallel = 3});
       },
       {{"event", "deployment_ended"},
        {"deployment", 1},
        {"targets", {"node1", "node2"}},
        {"parallel", 3}}},
      {[](EventLog& log) {
         // The totals are the sums over the targets: node1 adds one updated and one failed, node2
         // nothing. node2 was never started, so its state is "not started" whatever its default
         // ending is, and it has neither "restart_needed" nor "rolled_back".
         log.runEnded({.exitStatus = 1,
                       .error = "Register the Node: failed",
                       .targets = std::vector<events::TargetSummary>{
                           {.name = "node1",
                            .started = true,
                            .updated = 1,
                            .failed = 1,
                            .wallTime = 2s,
                            .ending = events::TargetEnding::kFailed,
                            .restartNeeded = true,
                            .rolledBack =
                                events::RolledBack{
                                    .package = "mervanth-node", .from = "1.2-1", .to = "1.1-1"}},
                           {.name = "node2"}}});
       },
       {{"event", "run_ended"},
        {"exit_status", 1},
        {"error", "Register the Node: failed"},
        {"totals", {{"updated", 1}, {"unchanged", 0}, {"failed", 1}, {"skipped", 0}}},
        {"targets",
         {{{"target", "node1"},
           {"state", "failed"},
           {"updated", 1},
           {"unchanged", 0},
           {"failed", 1},
           {"skipped", 0},
           {"duration_ms", 2000},
           {"restart_needed", true},
           {"rolled_back", {{"package", "mervanth-node"}, {"from", "1.2-1"}, {"to", "1.1-1"}}}},
          {{"target", "node2"},
           {"state", "not started"},
           {"updated", 0},
           {"unchanged", 0},
           {"failed", 0},
           {"skipped", 0},
           {"duration_ms", 0}}}}}},
  };
  return table;
}

// The three stamps are checked by themselves and then removed, so that the table can state the
// rest of each line exactly; a missing or an extra key fails the comparison.
TEST(EventLogTest, EachEventIsOneLineWithItsFieldsAndPassesTheSchema) {
  qel::testing::TempDir dir;
  const std::string path = dir / "events.jsonl";
  auto secrets = std::make_shared<trace::LearnedSecrets>();
  // Has to happen before the events are raised, as one of them carries this word in its error.
  secrets->add("Canary-77");
  {
    // The descriptor is moved into the log, so the Expected must be known to hold one first;
    // ASSERT_THAT ends the test otherwise.
    Expected<FileDescriptor> file = openEventFile(path);
    ASSERT_THAT(file, Succeeded());
    EventLog log(std::move(*file), secrets);
    for (const Case& c : cases()) c.raise(log);
    // Asked once after all events, while the log still exists. The block then ends its life, and
    // the file is read back as a finished run leaves it.
    EXPECT_THAT(log.error(), Succeeded());
  }
  std::vector<json> events = qel::testing::checkedEvents(path);
  // ASSERT and not EXPECT, because the loop uses one index for both lists and would run past the
  // end of the table if the file had more lines than there are cases.
  ASSERT_EQ(events.size(), cases().size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    // A copy, because the stamps are erased from it below.
    json event = events[i];
    EXPECT_EQ(event["v"], 1);
    // Numbers start at 1 and have no gaps: the first case gets 1 and the fifteenth and last gets
    // 15.
    EXPECT_EQ(event["seq"], i + 1);
    // The time comes from the clock, so only its shape can be checked: UTC with exactly three
    // digits of milliseconds. MatchesRegex needs the whole string to match, so nothing may follow
    // the Z.
    EXPECT_THAT(event["time"].get<std::string>(),
                MatchesRegex(R"(20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:)"
                             R"([0-6][0-9]\.[0-9][0-9][0-9]Z)"));
    for (const char* stamp : {"v", "seq", "time"}) event.erase(stamp);
    EXPECT_EQ(event, cases()[i].expected) << "line " << i + 1;
  }
}

// A regular file is replaced by a new one that only its owner reads, so no line of an earlier run
// remains; a pipe is written as it is.
TEST(EventLogTest, TheFileIsMadeAnewUnlessItIsNoRegularFile) {
  qel::testing::TempDir dir;
  const std::string path = dir.write("events.jsonl", "{\"stale\": true}\n");
  // Sets a mode other than the 0600 expected later, so the check proves that the mode did not
  // simply stay as it was.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  {
    Expected<FileDescriptor> file = openEventFile(path);
    ASSERT_THAT(file, Succeeded());
    EventLog log(std::move(*file), std::make_shared<trace::LearnedSecrets>());
    // An event with only default values is enough, since the test needs a line in the file and not
    // its content.
    log.runEnded({});
  }
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask drops the file type bits and keeps the permissions. Together with the missing "stale"
  // text, this shows that neither the old mode nor the old content survived.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_THAT(qel::testing::readFile(path), Not(HasSubstr("stale")));

  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  // Takes ownership of the read end outside the block, because it is needed after the log and the
  // write end are gone.
  FileDescriptor readEnd(pipeEnds[0]);
  {
    FileDescriptor writeEnd(pipeEnds[1]);
    Expected<FileDescriptor> file =
        openEventFile("/proc/self/fd/" + std::to_string(writeEnd.get()));
    ASSERT_THAT(file, Succeeded());
    EventLog log(std::move(*file), std::make_shared<trace::LearnedSecrets>());
    log.runEnded({});
  }
  char buffer[512];
  // The single line fits in the buffer, so one read gets it. The length is checked before the
  // cast, since a failed read returns -1, which would become a huge size.
  ssize_t length = ::read(readEnd.get(), buffer, sizeof buffer);
  ASSERT_GT(length, 0);
  // read adds no terminating zero, hence the explicit length. The pattern ends with a line feed
  // inside the raw string, so the line must be complete, and it fixes "v" and "seq" as the first
  // keys. A new log starts again at 1.
  EXPECT_THAT(std::string(buffer, static_cast<std::size_t>(length)),
              MatchesRegex(R"(\{"v":1,"seq":1,.*"event":"run_ended".*\}
)"));

  // Missing parent directories are not created. The error names the whole path and the reason, so
  // it can be shown to the user as it is.
  Expected<FileDescriptor> missingDirectory = openEventFile(dir / "no/such/events.jsonl");
  ASSERT_FALSE(missingDirectory);
  EXPECT_EQ(missingDirectory.error().message(),
            "create " + (dir / "no/such/events.jsonl") + ": no such file or directory");
}

}  // namespace
}  // namespace qel::output
