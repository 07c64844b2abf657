/*
 * Checks what a Context does around the work of a step and how newModules() fills a set of
 * modules. Steps are given as small functions that return a prepared Change, and the test then
 * reads the report, the trace or the recorded events. Contexts share what components record
 * through one Results object. The report and trace are compared as whole texts, so a change of
 * wording or layout shows up here.
 */
#include "install/context.h"

#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/local_executor.h"
#include "files/local_file_system.h"
#include "install/modules.h"
#include "support/error_matchers.h"
#include "support/install_context.h"
#include "trace/text_trace.h"

namespace qel::install {
namespace {

using qel::testing::Succeeded;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The tests declare the stream before the context, so that the stream is destroyed last.
Context contextWriting(std::ostream& out) {
  Context ctx;
  ctx.target.name = "backup1";
  qel::testing::reportTo(ctx, out);
  return ctx;
}

TEST(ContextTest, StepReportsOutcomeAndWrapsFailure) {
  const Error cause("exit status 1");
  struct Case {
    Change change;
    std::string report;
  };
  // A Change holds whether something changed and an error. The error decides first: {true, cause}
  // is reported as failed, and only without one does the flag choose between updated and
  // unchanged.
  const Case cases[] = {
      {{false, {}},
       "\nSTEP [Refresh package metadata]\nunchanged: [backup1] Refresh package metadata\n"},
      {{true, {}},
       "\nSTEP [Refresh package metadata]\nupdated: [backup1] Refresh package metadata\n"},
      {{false, cause},
       "\nSTEP [Refresh package metadata]\nfailed: [backup1] Refresh package metadata\n"},
      // A step that changed something and then failed reports only the failure.
      {{true, cause},
       "\nSTEP [Refresh package metadata]\nfailed: [backup1] Refresh package metadata\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    Context ctx = contextWriting(out);
    Error error = ctx.step("Refresh package metadata", [&] { return c.change; });
    EXPECT_EQ(out.str(), c.report);
    if (c.change.error) {
      EXPECT_EQ(error.message(), "Refresh package metadata: exit status 1");
      // The wrapping puts the step's name in front of the text but keeps the cause, so a caller
      // can still ask for it with is().
      EXPECT_TRUE(error.is(cause));
    } else {
      EXPECT_THAT(error, Succeeded());
    }
  }
}

TEST(ContextTest, StepTracesNameTargetAndMaskedVars) {
  std::ostringstream out;
  std::ostringstream trace;
  Context ctx = contextWriting(out);
  // Of the two variables only the password comes out as ***, while the host name stays readable.
  ctx.vars.set("admin_pass", "Hidden-Pa55");
  ctx.vars.set("server_fqdn", "backup1.example.com");
  ctx.debug = std::make_shared<trace::TextTrace>(&trace);
  ASSERT_THAT(ctx.step("Install the Server", [] { return Change{}; }), Succeeded());
  EXPECT_EQ(trace.str(),
            "DEBUG step=Install the Server target=backup1\n"
            "  vars:\n"
            "    admin_pass: ***\n"
            "    server_fqdn: backup1.example.com\n");
}

TEST(ContextTest, RecordsAreSharedThroughTheRunResults) {
  std::ostringstream out;
  Context server = contextWriting(out);
  // The results do not exist until the first record() creates them.
  ASSERT_EQ(server.results, nullptr);
  server.record("server", "server_fqdn", "backup1.example.com");
  ASSERT_NE(server.results, nullptr);

  Context node = contextWriting(out);
  // Sharing the pointer is all that lets the node's context read what the server recorded. A
  // component that recorded nothing gives nullopt, not an empty record.
  node.results = server.results;
  EXPECT_EQ(node.results->recorded("server")->string("server_fqdn"), "backup1.example.com");
  EXPECT_EQ(node.results->recorded("node"), std::nullopt);
}

TEST(ContextTest, ResultsKnowWhereAComponentRuns) {
  Results results;
  {
    // Each Running object lists its component and target for as long as it lives. The inner block
    // ends all three, after which the list for the server must be empty again.
    Results::Running first(results, "server", "backup1");
    Results::Running second(results, "server", "backup2");
    Results::Running node(results, "node", "client1");
    EXPECT_THAT(results.runningOn("server"), ElementsAre("backup1", "backup2"));
  }
  EXPECT_THAT(results.runningOn("server"), IsEmpty());
}

TEST(ContextTest, StepsAndNotesAreToldAsEvents) {
  // Turns each event into one line of text, so that the order of events is compared along with
  // their content.
  struct Recorder final : events::RunEvents {
    std::vector<std::string> events;
    void stepStarted(const events::StepRef& step) override {
      events.push_back(fmt::format("start [{} {} {}] {}", step.where.target.name,
                                   step.where.target.run, step.where.component, step.step));
    }
    void stepEnded(const events::StepEnded& step) override {
      // The error and the routine mark add text only when present: "end a updated routine" against
      // "end b unchanged".
      events.push_back(
          fmt::format("end {} {}{}{}", step.ref.step, events::verdictWord(step.outcome),
                      step.error.empty() ? "" : " " + step.error, step.routine ? " routine" : ""));
    }
    void note(const events::Note& note) override {
      // A note gives one line for each of its fields, so one without fields would leave no trace
      // here.
      for (const auto& [key, value] : note.fields) {
        events.push_back(fmt::format("note {} {}={}", note.text, key, value));
      }
    }
  };
  Context ctx;
  ctx.target = {.name = "backup1", .deployment = 1, .run = 7};
  ctx.component = "server";
  auto recorder = std::make_shared<Recorder>();
  ctx.events = recorder;
  ASSERT_THAT(ctx.routineStep("a", [] { return Change{true, {}}; }), Succeeded());
  ASSERT_THAT(ctx.step("b", [] { return Change{}; }), Succeeded());
  // An Error is true when it holds a failure. The step had changed something too, yet its event
  // says failed, with the step's name already in the error: "c: no".
  EXPECT_TRUE(ctx.step("c", [] { return Change{true, Error("no")}; }));
  // A skipped step has an end event with no start before it.
  ctx.skippedInDryRun("d");
  ctx.note("Server FQDN: backup1.example.com", {{"server_fqdn", "backup1.example.com"}});
  EXPECT_THAT(recorder->events,
              ElementsAre("start [backup1 7 server] a", "end a updated routine",
                          "start [backup1 7 server] b", "end b unchanged",
                          "start [backup1 7 server] c", "end c failed c: no", "end d skipped",
                          "note Server FQDN: backup1.example.com "
                          "server_fqdn=backup1.example.com"));
}

TEST(ContextTest, NewModulesBindsTheTarget) {
  auto exec = std::make_shared<exec::LocalExecutor>();
  auto debug = std::make_shared<trace::TextTrace>();
  auto changes =
      std::make_shared<modules::ChangeRecorder>(std::make_shared<trace::LearnedSecrets>());
  // Without a file access of its own to pass on, a local target gets a LocalFileSystem.
  Modules local = newModules(exec, nullptr, false, debug, changes);
  const std::shared_ptr<FileSystem> fileAccess[] = {
      local.yumRepository.fs, local.aptRepository.fs, local.iniFile.fs, local.lineInFile.fs,
      local.file.fs,          local.command.fs,       local.stat.fs};
  for (const auto& fs : fileAccess) {
    EXPECT_NE(std::dynamic_pointer_cast<files::LocalFileSystem>(fs), nullptr);
    // One file access for the whole set, as a remote one would be.
    EXPECT_EQ(fs, local.stat.fs);
  }
  EXPECT_EQ(local.exec, exec);
  EXPECT_EQ(local.uri.exec, exec);
  EXPECT_EQ(local.package.debug, debug);
  EXPECT_EQ(local.changes, changes);
  EXPECT_EQ(local.lineInFile.changes, changes);
  EXPECT_EQ(local.systemd.changes, changes);
  EXPECT_FALSE(local.uri.remote);

  auto remoteFiles = std::make_shared<files::LocalFileSystem>();
  // A file access that is given is used as it is, whatever its type. Here the remote flag reaches
  // the uri module, and the change recorder, left out of the call, stays null.
  Modules remote = newModules(exec, remoteFiles, true, nullptr);
  EXPECT_EQ(remote.command.fs, remoteFiles);
  EXPECT_TRUE(remote.uri.remote);
  EXPECT_EQ(remote.file.changes, nullptr);
}

}  // namespace
}  // namespace qel::install
