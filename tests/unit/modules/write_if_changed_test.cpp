/*
 * Checks a helper that compares a file with the wanted content, writes it only when they differ,
 * and records the difference. The table runs it over real temporary files with either a local file
 * system or a dry-run one wrapped around it, then compares the reported change, the file left
 * behind and the recorded diff. A second test covers a path that can be neither read nor written
 * as a file.
 */
#include "modules/write_if_changed.h"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "files/dry_run_file_system.h"
#include "files/local_file_system.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace qel::modules {
namespace {

namespace fs = std::filesystem;
using qel::testing::Succeeded;

// The hunk lines of the one file a recorder holds, or "" when it holds none.
std::string recordedLines(ChangeRecorder& changes) {
  StepDiff diff = changes.take();
  if (diff.files.empty()) return "";
  // Flattens the diff into one string for the table: "(new) " marks a created file, and "|" ends
  // each line, so replacing old by wanted reads "-old|+wanted|".
  std::string lines = diff.files.front().created ? "(new) " : "";
  for (const DiffHunk& hunk : diff.files.front().hunks) {
    for (const std::string& line : hunk.lines) lines += line + "|";
  }
  return lines;
}

// A dry run's file access leaves the write out; what is recorded is the same.
TEST(WriteIfChangedTest, WritesOnlyWhatDiffers) {
  const struct {
    std::optional<std::string> before;  // absent: no file
    bool dryRun;
    // What the call reports. In a dry run it is true although the file stays as it was.
    bool changed;
    std::optional<std::string> after;
    std::string recorded;
  } cases[] = {
      {std::nullopt, false, true, "wanted\n", "(new) +wanted|"},
      {"wanted\n", false, false, "wanted\n", ""},
      {"wanted", false, true, "wanted\n", "-wanted|\\ No newline at end of file|+wanted|"},
      {"wanted\n\n", false, true, "wanted\n", " wanted|-|"},
      {std::nullopt, true, true, std::nullopt, "(new) +wanted|"},
      {"wanted\n", true, false, "wanted\n", ""},
      {"old\n", true, true, "old\n", "-old|+wanted|"},
  };
  auto local = std::make_shared<files::LocalFileSystem>();
  files::DryRunFileSystem dryRun(local);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.value_or("<missing>") + (c.dryRun ? " dry run" : ""));
    testing::TempDir dir;
    std::string file = dir / "sub/dir/x.repo";
    // When there is no earlier content, sub/dir does not exist either, so a real write has to
    // create the parent directories too.
    if (c.before) dir.write("sub/dir/x.repo", *c.before);
    ChangeRecorder changes(std::make_shared<trace::LearnedSecrets>());

    // The two file systems are different types, so one side is cast to the base class to give the
    // conditional a common type.
    FileSystem& files = c.dryRun ? static_cast<FileSystem&>(dryRun) : *local;
    Change change = writeIfChanged({}, files, file, "wanted\n", &changes);
    EXPECT_EQ(change.changed, c.changed);
    EXPECT_THAT(change.error, Succeeded());
    // Stops here on a mismatch, because reading a file that is not there would only blur the
    // failure.
    ASSERT_EQ(fs::exists(file), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(dir.read("sub/dir/x.repo"), *c.after);
    }
    EXPECT_EQ(recordedLines(changes), c.recorded);
  }
}

TEST(WriteIfChangedTest, UnreadablePathCountsAsDifferentAndWriteFailureIsReturned) {
  testing::TempDir dir;
  // A directory stands where the file should be, so reading it fails and so does writing. The dry
  // run can only report a change, while the real run returns the error and no change. Neither call
  // passes a recorder, which is optional.
  fs::create_directories(dir / "taken.repo");
  auto local = std::make_shared<files::LocalFileSystem>();

  files::DryRunFileSystem dryRunFiles(local);
  Change dryRun = writeIfChanged({}, dryRunFiles, dir / "taken.repo", "x\n", nullptr);
  EXPECT_TRUE(dryRun.changed);
  EXPECT_THAT(dryRun.error, Succeeded());

  Change written = writeIfChanged({}, *local, dir / "taken.repo", "x\n", nullptr);
  EXPECT_FALSE(written.changed);
  EXPECT_TRUE(written.error);
  EXPECT_TRUE(fs::is_directory(dir / "taken.repo"));
}

}  // namespace
}  // namespace qel::modules
