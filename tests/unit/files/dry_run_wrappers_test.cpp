// The dry run's runner and file access: everything but queries and reads stays on this side.

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "exec/debug_executor.h"
#include "exec/dry_run_executor.h"
#include "exec/local_executor.h"
#include "exec/stop_gate_executor.h"
#include "files/debug_file_system.h"
#include "files/dry_run_file_system.h"
#include "files/local_file_system.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace qel::files {
namespace {

using qel::testing::Succeeded;

TEST(DryRunExecutorTest, DescribesCommandsAndRunsQueries) {
  testing::TempDir dir;
  exec::DryRunExecutor executor(std::make_shared<exec::LocalExecutor>());

  // A described command answers success with nothing that a module could read as a reply.
  exec::Outcome described = executor.run({}, exec::cmd("touch", dir / "made a"));
  EXPECT_THAT(described.error, Succeeded());
  EXPECT_TRUE(described.result.described);
  EXPECT_EQ(described.result.exitCode, 0);
  EXPECT_EQ(described.result.standardOutput, "");
  EXPECT_EQ(described.result.standardError, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "made a"));

  exec::Outcome asked = executor.run({}, exec::query(exec::cmd("sh", "-c", "echo seen; exit 3")));
  EXPECT_THAT(asked.error, Succeeded());
  EXPECT_FALSE(asked.result.described);
  EXPECT_EQ(asked.result.standardOutput, "seen\n");
  EXPECT_EQ(asked.result.exitCode, 3);

  // An empty command is an error before it could be described.
  exec::Outcome empty = executor.run({}, exec::Command{});
  EXPECT_EQ(empty.error.message(), "empty command");
  EXPECT_EQ(empty.result.standardOutput, "");
}

// The wrappers around the dry-run runner and file access tell the modules that it is one.
TEST(DryRunExecutorTest, WrappersAboveTellTheDryRun) {
  auto dry = std::make_shared<exec::DryRunExecutor>(std::make_shared<exec::LocalExecutor>());
  // The question passes through two wrappers, debug and then stop gate, before it reaches the
  // dry-run executor. A layer that answered for itself would give false here.
  EXPECT_TRUE(exec::DebugExecutor("local",
                                  std::make_shared<exec::StopGateExecutor>(dry, std::stop_token()),
                                  nullptr)
                  .dryRun());
  EXPECT_FALSE(
      exec::DebugExecutor("local", std::make_shared<exec::LocalExecutor>(), nullptr).dryRun());

  auto files = std::make_shared<DryRunFileSystem>(std::make_shared<LocalFileSystem>());
  EXPECT_TRUE(DebugFileSystem(files, nullptr).dryRun());
  EXPECT_FALSE(DebugFileSystem(std::make_shared<LocalFileSystem>(), nullptr).dryRun());
}

TEST(DryRunFileSystemTest, ReadsForRealAndLeavesWritesOut) {
  testing::TempDir dir;
  LocalFileSystem local;
  ASSERT_THAT(local.writeFile({}, dir / "kept", "before\n", 0644), Succeeded());
  DryRunFileSystem files(std::make_shared<LocalFileSystem>());

  // Both the content and the mode differ from those on disk, so the checks below catch a change to
  // either.
  EXPECT_THAT(files.writeFile({}, dir / "kept", "after\n", 0600), Succeeded());
  EXPECT_THAT(files.writeFile({}, dir / "new", "x", 0644), Succeeded());
  EXPECT_THAT(files.mkdirAll({}, dir / "a/b", 0755), Succeeded());

  EXPECT_EQ(files.readFile({}, dir / "kept").value(), "before\n");
  // Existence is asked of the real disk, so a later step of a dry run does not see a file that an
  // earlier step only pretended to write.
  EXPECT_FALSE(files.exists({}, dir / "new").value());
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_EQ(std::filesystem::status(dir / "kept").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
}

}  // namespace
}  // namespace qel::files
