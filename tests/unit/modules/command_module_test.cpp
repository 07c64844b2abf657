#include "modules/command_module.h"

#include <filesystem>
#include <tuple>

#include <gtest/gtest.h>

#include "exec/dry_run_executor.h"
#include "exec/local_executor.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "unit/modules/recording_trace.h"

namespace qel::modules {
namespace {

using qel::testing::FailedWith;
using qel::testing::Succeeded;
using qel::testing::TempDir;
using ::testing::StartsWith;

CommandModule commandModule(bool dryRun = false, std::shared_ptr<exec::TraceSink> debug = nullptr) {
  std::shared_ptr<exec::Executor> exec = std::make_shared<exec::LocalExecutor>();
  if (dryRun) exec = std::make_shared<exec::DryRunExecutor>(exec);
  return CommandModule{exec, nullptr, std::move(debug), nullptr};
}

TEST(CommandModuleTest, RunSkipsOnlyWhenTheMarkerExists) {
  TempDir dir;
  const std::string marker = dir.write("configured.log", "");
  struct Case {
    const char* name;
    std::string creates;
    bool runs;
  };
  const Case cases[] = {
      {"marker exists", marker, false},
      {"marker missing", dir / "missing.log", true},
      {"no marker", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "ran");
    CommandChange first = commandModule().run({}, "touch", {"touch", dir / "ran"}, c.creates, {});
    EXPECT_THAT(first.error, Succeeded());
    EXPECT_EQ(first.changed, c.runs);
    EXPECT_EQ(std::filesystem::exists(dir / "ran"), c.runs);
    EXPECT_EQ(commandModule().run({}, "touch", {"touch", dir / "ran"}, c.creates, {}).changed,
              c.runs)
        << "the marker alone decides, not an earlier run";
  }
}

TEST(CommandModuleTest, FailingMarkerTestFailsWithoutRunning) {
  TempDir dir;
  const std::string plain = dir.write("plain", "");
  CommandChange run =
      commandModule().run({}, "touch", {"touch", dir / "ran"}, plain + "/child", {});
  EXPECT_EQ(run.error.message(), "stat " + plain + "/child: not a directory");
  EXPECT_FALSE(run.changed);
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

TEST(CommandModuleTest, RunHandsBackTheResultBesideItsFailure) {
  CommandChange failed = commandModule().run(
      {}, "mervanth node register",
      {"/bin/sh", "-c", "echo \"$WHO\"; echo 'entity exists' >&2; exit 2"}, "", {{"WHO", "node1"}});
  EXPECT_TRUE(failed.changed);
  EXPECT_EQ(failed.error.message(),
            "mervanth node register failed with exit code 2: node1\n\nentity exists");
  EXPECT_EQ(failed.result.exitCode, 2);
  EXPECT_EQ(failed.result.standardOutput, "node1\n");
  EXPECT_EQ(failed.result.standardError, "entity exists\n");

  CommandChange refused = commandModule().run({}, "nothing", {}, "", {});
  EXPECT_TRUE(refused.changed);
  EXPECT_THAT(refused.error, FailedWith(StartsWith("nothing failed: ")));
}

TEST(CommandModuleTest, ShellRunsTheScriptWithTheInterpreter) {
  CommandChange sh = commandModule().shell({}, "echo \"$0:$GREETING\"", "", {{"GREETING", "hi"}});
  EXPECT_THAT(sh.error, Succeeded());
  EXPECT_TRUE(sh.changed);
  EXPECT_EQ(sh.result.standardOutput, "/bin/sh:hi\n");

  CommandChange bash = commandModule().shell(
      {}, "read -r line; echo \"read $? '$line' ${BASH_VERSION:+in bash}\"", "bash", {});
  EXPECT_THAT(bash.error, Succeeded());
  EXPECT_EQ(bash.result.standardOutput, "read 1 '' in bash\n")
      << "no input is handed to the script";

  CommandChange failed = commandModule().shell({}, "echo broken >&2; exit 3", "", {});
  EXPECT_TRUE(failed.changed);
  EXPECT_EQ(failed.error.message(), "shell failed with exit code 3: broken");
}

TEST(CommandModuleTest, DryRunReportsChangedAndRunsNothing) {
  TempDir dir;
  CommandChange run = commandModule(true).run({}, "touch", {"touch", dir / "a"}, dir / "m", {});
  CommandChange shell = commandModule(true).shell({}, "touch " + dir / "b", "", {});
  for (const CommandChange& change : {run, shell}) {
    EXPECT_TRUE(change.changed);
    EXPECT_THAT(change.error, Succeeded());
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CommandModuleTest, TracesTheRequests) {
  auto debug = std::make_shared<qel::testing::RecordingTrace>();
  CommandModule module = commandModule(true, debug);
  // Only what the trace shows matters here.
  std::ignore = module.run({}, "configure", {"configure", "-q"}, "/m", {{"K", "v"}});
  std::ignore = module.shell({}, "exit 0", "", {});
  ASSERT_EQ(debug->modules.size(), 2u);
  EXPECT_EQ(debug->modules[0].first, "command-run");
  EXPECT_EQ(debug->modules[0].second, (ValueMap{{"name", "configure"},
                                                {"argv", Value::StringList{"configure", "-q"}},
                                                {"creates", "/m"},
                                                {"env", Value::StringMap{{"K", "v"}}}}));
  EXPECT_EQ(debug->modules[1].first, "shell-run");
  EXPECT_EQ(
      debug->modules[1].second,
      (ValueMap{{"executable", "/bin/sh"}, {"script", "exit 0"}, {"env", Value::StringMap{}}}));
}

}  // namespace
}  // namespace qel::modules
