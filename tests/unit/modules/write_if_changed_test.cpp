#include "modules/write_if_changed.h"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "exec/local_file_system.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace qel::modules {
namespace {

namespace fs = std::filesystem;
using qel::testing::Succeeded;

TEST(WriteIfChangedTest, WritesOnlyWhatDiffers) {
  const struct {
    std::optional<std::string> before;  // absent: no file
    bool dryRun;
    bool changed;
    std::optional<std::string> after;
  } cases[] = {
      {std::nullopt, false, true, "wanted\n"},  {"wanted\n", false, false, "wanted\n"},
      {"wanted", false, true, "wanted\n"},      {"wanted\n\n", false, true, "wanted\n"},
      {std::nullopt, true, true, std::nullopt}, {"wanted\n", true, false, "wanted\n"},
      {"old\n", true, true, "old\n"},
  };
  exec::LocalFileSystem local;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.value_or("<missing>") + (c.dryRun ? " dry run" : ""));
    testing::TempDir dir;
    std::string file = dir / "sub/dir/x.repo";
    if (c.before) dir.write("sub/dir/x.repo", *c.before);

    Change change = writeIfChanged({}, local, file, "wanted\n", c.dryRun);
    EXPECT_EQ(change.changed, c.changed);
    EXPECT_THAT(change.error, Succeeded());
    ASSERT_EQ(fs::exists(file), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(dir.read("sub/dir/x.repo"), *c.after);
    }
  }
}

TEST(WriteIfChangedTest, UnreadablePathCountsAsDifferentAndWriteFailureIsReturned) {
  testing::TempDir dir;
  fs::create_directories(dir / "taken.repo");
  exec::LocalFileSystem local;

  Change dryRun = writeIfChanged({}, local, dir / "taken.repo", "x\n", true);
  EXPECT_TRUE(dryRun.changed);
  EXPECT_THAT(dryRun.error, Succeeded());

  Change written = writeIfChanged({}, local, dir / "taken.repo", "x\n", false);
  EXPECT_FALSE(written.changed);
  EXPECT_TRUE(written.error);
  EXPECT_TRUE(fs::is_directory(dir / "taken.repo"));
}

}  // namespace
}  // namespace qel::modules
