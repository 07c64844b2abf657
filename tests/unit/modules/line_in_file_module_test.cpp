#include "modules/line_in_file_module.h"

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

using qel::testing::FailedWith;
using qel::testing::FakeFileSystem;
using qel::testing::Succeeded;
using qel::testing::TempDir;
using ::testing::StartsWith;

TEST(LineInFileModuleTest, EditsTheFirstMatchingLine) {
  struct Case {
    const char* name;
    std::string before;
    std::string regexp;
    std::string line;
    std::string state;
    bool checkMode;
    bool dryRun;
    bool changed;
    std::string after;
  };
  // An empty state puts the line in place: the first match is replaced, or the line is appended
  // when nothing matches. With ^#?(store=.*), "# keys" does not match but "#store=/old" does, so
  // the whole line becomes store=/new and the group plays no part in the result. Appending first
  // drops trailing empty lines, so "a" and two empty lines become "a" and k=3. Removing the sole
  // line leaves one newline, not an empty file.
  const Case cases[] = {
      {"absent, check mode, line present", "a=1\nsecret=x\n", "^secret=", "", "absent", true, false,
       true, "a=1\nsecret=x\n"},
      {"absent, check mode, no line", "a=1\n", "^secret=", "", "absent", true, false, false,
       "a=1\n"},
      {"absent removes the first match only", "k=1\nb\nk=2\n", "^k=", "", "absent", false, false,
       true, "b\nk=2\n"},
      {"absent, only line", "k=1", "^k=", "", "absent", false, false, true, "\n"},
      {"absent, dry run", "k=1\n", "^k=", "", "absent", false, true, true, "k=1\n"},
      {"already there, file untouched", "a\nk=v\n\n\n", "^k=", "k=v", "", false, false, false,
       "a\nk=v\n\n\n"},
      {"already there, check mode", "k=v\n", "^k=", "k=v", "", true, false, false, "k=v\n"},
      {"commented form replaced", "# keys\n#store=/old\nb\n", "^#?(store=.*)", "store=/new", "",
       false, false, true, "# keys\nstore=/new\nb\n"},
      {"unanchored search", "x = 1\n", "= 1", "x=2", "", false, false, true, "x=2\n"},
      {"two matches, first replaced", "k=1\nk=2\n", "^k=", "k=3", "", false, false, true,
       "k=3\nk=2\n"},
      {"no match appends", "a\nb", "^k=", "k=3", "", false, false, true, "a\nb\nk=3\n"},
      {"empty file", "", "^k=", "k=3", "", false, false, true, "k=3\n"},
      {"trailing empty lines dropped", "a\n\n\n", "^k=", "k=3", "", false, false, true, "a\nk=3\n"},
      {"check mode reports without writing", "k=1\n", "^k=", "k=3", "", true, false, true, "k=1\n"},
      {"dry run reports without writing", "a\n", "^k=", "k=3", "", false, true, true, "a\n"},
      {"CR LF: untouched lines keep their carriage return", "a=1\r\nk=1\r\n", "^k=", "k=2", "",
       false, false, true, "a=1\r\nk=2\n"},
      {"CR LF: the matched line never equals the wanted one", "k=1\r\n", "^k=", "k=1", "", false,
       false, true, "k=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.write("conf.properties", c.before);
    std::shared_ptr<FileSystem> files = std::make_shared<files::LocalFileSystem>();
    if (c.dryRun) files = std::make_shared<files::DryRunFileSystem>(files);
    LineInFileModule module{files, nullptr, nullptr};

    // Check mode is part of the request, while a dry run comes from the file system behind the
    // module; both report the change and leave the file as it was.
    Change change = module.apply({}, {path, c.regexp, c.line, c.state, c.checkMode});

    EXPECT_THAT(change.error, Succeeded());
    EXPECT_EQ(change.changed, c.changed);
    EXPECT_EQ(dir.read("conf.properties"), c.after);
  }
}

TEST(LineInFileModuleTest, WritesChangedFilesWithMode0644) {
  auto fs = std::make_shared<FakeFileSystem>(std::string("a\n"));
  LineInFileModule module{fs, nullptr, nullptr};
  // The match already equals the wanted line, so nothing is written; the next call finds no match
  // and appends.
  EXPECT_FALSE(module.apply({}, {"/etc/x.conf", "^a$", "a", "", false}).changed);
  EXPECT_FALSE(fs->written);

  EXPECT_TRUE(module.apply({}, {"/etc/x.conf", "^b$", "b", "", false}).changed);
  ASSERT_TRUE(fs->written);
  EXPECT_EQ(fs->written->path, "/etc/x.conf");
  EXPECT_EQ(fs->written->data, "a\nb\n");
  EXPECT_EQ(fs->written->mode, 0644u);
}

TEST(LineInFileModuleTest, FailuresLeaveTheFileAlone) {
  TempDir dir;
  LineInFileModule module;

  // The module does not create the file, even though the line could have been appended to an empty
  // one.
  Change missing = module.apply({}, {dir / "missing.conf", "^k=", "k=1", "", false});
  EXPECT_FALSE(missing.changed);
  EXPECT_TRUE(missing.error.is(kFileNotFound));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.conf"));

  const std::string path = dir.write("conf", "k=0\n");
  // The unclosed group makes the pattern fail to compile; the file exists, so the error can't come
  // from reading it.
  Change invalid = module.apply({}, {path, "^(k=", "k=1", "", false});
  EXPECT_FALSE(invalid.changed);
  EXPECT_THAT(invalid.error, FailedWith(StartsWith("invalid regular expression \"^(k=\": ")));
  EXPECT_EQ(dir.read("conf"), "k=0\n");

  Error full("no space left on device");
  LineInFileModule failing{std::make_shared<FakeFileSystem>(std::string("k=0\n"), full), nullptr,
                           nullptr};
  // The edit was decided before the write failed, so changed stays true beside the error.
  Change unwritten = failing.apply({}, {"/etc/x.conf", "^k=", "k=1", "", false});
  EXPECT_TRUE(unwritten.changed);
  EXPECT_TRUE(unwritten.error.is(full));
}

TEST(LineInFileModuleTest, TracesItsRequest) {
  auto debug = std::make_shared<qel::testing::RecordingTrace>();
  LineInFileModule module{
      qel::testing::dryRunFiles(std::make_shared<FakeFileSystem>(std::string())), debug, nullptr};
  // Only what the trace shows matters here.
  std::ignore = module.apply({}, {"/p", "^k=", "k=1", "absent", true});
  ASSERT_EQ(debug->modules.size(), 1u);
  EXPECT_EQ(debug->modules[0].first, "text-line");
  EXPECT_EQ(debug->modules[0].second, (ValueMap{{"path", "/p"},
                                                {"regexp", "^k="},
                                                {"line", "k=1"},
                                                {"state", "absent"},
                                                {"check_mode", true},
                                                {"dry_run", true}}));
}

}  // namespace
}  // namespace qel::modules
