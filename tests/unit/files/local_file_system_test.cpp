/*
 * Runs LocalFileSystem on a real temporary directory and checks modes and file kinds through the
 * system, not through the class under test. The fixture fixes the umask for each test, because the
 * expected modes depend on it. Error texts are compared whole: the failing operation, the path it
 * failed on and the reason, except for a missing file, which has its own recognisable error and a
 * text without a path.
 */
#include "files/local_file_system.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace qel::files {
namespace {

namespace fs = std::filesystem;
using qel::testing::Succeeded;

// Only the nine permission bits are kept, so the file type does not disturb comparisons. A failed
// stat is reported and yields 0, as the structure starts zeroed.
mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777;
}

class LocalFileSystemTest : public ::testing::Test {
 protected:
  // The umask belongs to the whole process. Under 077 a directory asked for with 0755 would come
  // out as 0700, so the tests set 022 and put the old mask back afterwards.
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override { ::umask(oldMask_); }

  testing::TempDir dir_;
  LocalFileSystem files_;

 private:
  mode_t oldMask_ = 0;
};

TEST_F(LocalFileSystemTest, WritesUnderMissingDirectoriesAndReadsBack) {
  std::string path = dir_ / "a b/it's/file";
  // The explicit length 3 keeps the zero byte and what follows it; without it the string would end
  // after "x". The missing parents get 0755 even though the file itself asks for 0600.
  ASSERT_THAT(files_.writeFile({}, path, std::string("x\0y", 3), 0600), Succeeded());
  EXPECT_EQ(modeOf(dir_ / "a b"), 0755u);
  EXPECT_EQ(modeOf(dir_ / "a b/it's"), 0755u);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(files_.readFile({}, path), std::string("x\0y", 3));

  ASSERT_THAT(files_.writeFile({}, path, "", 0644), Succeeded());
  EXPECT_EQ(files_.readFile({}, path), "");
}

TEST_F(LocalFileSystemTest, ExistingFileKeepsItsMode) {
  std::string path = dir_.write("kept", "old content that is longer");
  fs::permissions(path, fs::perms(0644));
  // The requested mode counts only for a file that is created: 0600 is asked for here, yet the
  // file stays at 0644.
  ASSERT_THAT(files_.writeFile({}, path, "new", 0600), Succeeded());
  EXPECT_EQ(modeOf(path), 0644u);
  EXPECT_EQ(dir_.read("kept"), "new");
}

TEST_F(LocalFileSystemTest, ReadErrors) {
  Expected<std::string> missing = files_.readFile({}, dir_ / "missing/file");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(kFileNotFound));
  EXPECT_EQ(missing.error().message(), "file does not exist");

  Expected<std::string> directory = files_.readFile({}, dir_.path().string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "read " + dir_.path().string() + ": is a directory");

  std::string file = dir_.write("file", "x");
  Expected<std::string> underFile = files_.readFile({}, file + "/inner");
  ASSERT_FALSE(underFile);
  // A path that runs through a regular file is an error of its own and must not pass for a missing
  // file.
  EXPECT_FALSE(underFile.error().is(kFileNotFound));
  EXPECT_EQ(underFile.error().message(), "open " + file + "/inner: not a directory");
}

TEST_F(LocalFileSystemTest, MkdirAll) {
  std::string nested = dir_ / "x//y/./z/";
  EXPECT_THAT(files_.mkdirAll({}, nested, 0700), Succeeded());
  EXPECT_EQ(modeOf(dir_ / "x"), 0700u);
  EXPECT_TRUE(fs::is_directory(dir_ / "x/y/z"));
  EXPECT_THAT(files_.mkdirAll({}, nested, 0700), Succeeded());

  std::string file = dir_.write("file", "x");
  EXPECT_EQ(files_.mkdirAll({}, file, 0755).message(), "mkdir " + file + ": not a directory");
  // The error names the component that blocks the path, not the path asked for: writing file/sub/f
  // fails at file.
  EXPECT_EQ(files_.writeFile({}, file + "/sub/f", "", 0644).message(),
            "mkdir " + file + ": not a directory");
}

TEST_F(LocalFileSystemTest, Exists) {
  std::string file = dir_.write("file", "x");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  fs::create_symlink(file, dir_ / "link");

  EXPECT_EQ(files_.exists({}, file), true);
  EXPECT_EQ(files_.exists({}, dir_ / "link"), true);
  // Links are followed, so a link counts as existing only if its target does.
  EXPECT_EQ(files_.exists({}, dir_ / "dangling"), false);
  EXPECT_EQ(files_.exists({}, dir_ / "missing"), false);

  Expected<bool> underFile = files_.exists({}, file + "/inner");
  ASSERT_FALSE(underFile);
  EXPECT_EQ(underFile.error().message(), "stat " + file + "/inner: not a directory");
}

}  // namespace
}  // namespace qel::files
