#include "modules/ini_file_module.h"

#include <filesystem>
#include <tuple>

#include <gtest/gtest.h>

#include "files/dry_run_file_system.h"
#include "files/local_file_system.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "unit/modules/fake_file_system.h"
#include "unit/modules/recording_trace.h"

namespace qel::modules {
namespace {

using qel::testing::FakeFileSystem;
using qel::testing::Succeeded;
using qel::testing::TempDir;

TEST(IniFileModuleTest, SetsTheOptionOfTheSection) {
  struct Case {
    const char* name;
    std::string before;
    bool dryRun;
    bool changed;
    std::string after;
  };
  // A line counts as the option when it starts with o= after its leading blanks; so "  o=v" is
  // rewritten, while "o = v" is passed over and a new o=v is added at the end of the section. That
  // end is just before the next header, after any blank lines and comments. An unchanged result
  // leaves the bytes alone, down to trailing blank lines and CR LF, whereas a change rewrites the
  // file with plain line feeds.
  const Case cases[] = {
      {"empty file", "", false, true, "[s]\no=v\n"},
      {"other value, other sections alone", "[a]\no=1\n[s]\no=1\nx=2\n", false, true,
       "[a]\no=1\n[s]\no=v\nx=2\n"},
      {"every option line of the section", "[s]\no=1\no=2\n", false, true, "[s]\no=v\no=v\n"},
      {"inserted before the next header", "[s]\nx=1\n; note\n\n[t]\ny=2\n", false, true,
       "[s]\nx=1\n; note\n\no=v\n[t]\ny=2\n"},
      {"appended to the last section", "[a]\nb=1\n[s]\nc=1", false, true,
       "[a]\nb=1\n[s]\nc=1\no=v\n"},
      {"blanks around = not recognised", "[s]\no = v\n", false, true, "[s]\no = v\no=v\n"},
      {"indented line rewritten", "[s]\n  o=v\n", false, true, "[s]\no=v\n"},
      {"blanks inside the brackets", "[ s ]\no=v\n", false, true, "[ s ]\no=v\n[s]\no=v\n"},
      {"section names are case-sensitive", "[S]\no=v\n", false, true, "[S]\no=v\n[s]\no=v\n"},
      {"already set, file untouched", "[s]\no=v\n\n\n", false, false, "[s]\no=v\n\n\n"},
      {"CR LF already set, file untouched", "[s]\r\no=v\r\n", false, false, "[s]\r\no=v\r\n"},
      {"CR LF dropped from every line", "[s]\r\no=1\r\n[t]\r\n", false, true, "[s]\no=v\n[t]\n"},
      {"dry run reports without writing", "[s]\no=1\n", true, true, "[s]\no=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("x.repo", c.before);
    std::shared_ptr<FileSystem> files = std::make_shared<files::LocalFileSystem>();
    // The dry run wraps the real file system, so the verdict still rests on the file's true
    // contents.
    if (c.dryRun) files = std::make_shared<files::DryRunFileSystem>(files);
    IniFileModule module{files, nullptr, nullptr};

    Change change = module.set({}, path, "s", "o", "v");

    EXPECT_THAT(change.error, Succeeded());
    EXPECT_EQ(change.changed, c.changed);
    EXPECT_EQ(dir.read("x.repo"), c.after);
  }
}

TEST(IniFileModuleTest, CreatesOnlyAMissingFile) {
  TempDir dir;
  // The repos directory does not exist either, so the real write has to create it.
  const std::string path = dir / "repos/MariaDB.repo";

  Change dry = IniFileModule{qel::testing::dryRunFiles(), nullptr, nullptr}.set(
      {}, path, "MariaDB", "module_hotfixes", "1");
  EXPECT_TRUE(dry.changed);
  EXPECT_THAT(dry.error, Succeeded());
  EXPECT_FALSE(std::filesystem::exists(path));

  Change created = IniFileModule{}.set({}, path, "MariaDB", "module_hotfixes", "1");
  EXPECT_TRUE(created.changed);
  EXPECT_THAT(created.error, Succeeded());
  EXPECT_EQ(dir.read("repos/MariaDB.repo"), "[MariaDB]\nmodule_hotfixes=1\n");

  // A missing file counts as empty, but this read error must stop the call before a write could
  // replace contents that were never seen.
  Error denied("open /etc/x.repo: permission denied");
  auto unreadable = std::make_shared<FakeFileSystem>(fail(denied));
  Change failed = IniFileModule{unreadable, nullptr, nullptr}.set({}, "/etc/x.repo", "s", "o", "v");
  EXPECT_FALSE(failed.changed);
  EXPECT_TRUE(failed.error.is(denied));
  EXPECT_FALSE(unreadable->written);
}

TEST(IniFileModuleTest, WritesWithMode0644AndReturnsWriteFailuresAsChanged) {
  Error full("no space left on device");
  // A missing file and one with o=1 must both end in the same write of [s] and o=v.
  const Expected<std::string> contents[] = {fail(kFileNotFound), std::string("[s]\no=1\n")};
  for (const Expected<std::string>& content : contents) {
    auto fs = std::make_shared<FakeFileSystem>(content, full);
    Change change = IniFileModule{fs, nullptr, nullptr}.set({}, "/etc/x.repo", "s", "o", "v");
    EXPECT_TRUE(change.changed);
    EXPECT_TRUE(change.error.is(full));
    ASSERT_TRUE(fs->written);
    EXPECT_EQ(fs->written->data, "[s]\no=v\n");
    EXPECT_EQ(fs->written->mode, 0644u);
  }
}

TEST(IniFileModuleTest, OverlongLineFailsWithoutWriting) {
  auto fs = std::make_shared<FakeFileSystem>("[s]\n" + std::string(64 * 1024, 'x') + "\n");
  Change change = IniFileModule{fs, nullptr, nullptr}.set({}, "/etc/x.repo", "s", "o", "v");
  EXPECT_FALSE(change.changed);
  EXPECT_EQ(change.error.message(), "/etc/x.repo: line 2 is too long (65536 bytes or more)");
  EXPECT_FALSE(fs->written);
}

TEST(IniFileModuleTest, TracesItsRequest) {
  auto debug = std::make_shared<qel::testing::RecordingTrace>();
  // Only what the trace shows matters here.
  std::ignore =
      IniFileModule{qel::testing::dryRunFiles(std::make_shared<FakeFileSystem>(std::string())),
                    debug, nullptr}
          .set({}, "/p", "s", "o", "v");
  ASSERT_EQ(debug->modules.size(), 1u);
  EXPECT_EQ(debug->modules[0].first, "ini-setting");
  EXPECT_EQ(
      debug->modules[0].second,
      (ValueMap{
          {"path", "/p"}, {"section", "s"}, {"option", "o"}, {"value", "v"}, {"dry_run", true}}));
}

}  // namespace
}  // namespace qel::modules
