// How both file accesses replace an existing file: whole or not at all, keeping what the old file
// was (owner, group, a symbolic link to it) and leaving no temporary file behind.

#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/local_executor.h"
#include "files/local_file_system.h"
#include "files/remote_file_system.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace qel::files {
namespace {

namespace fs = std::filesystem;
using qel::testing::FailedWith;
using qel::testing::Succeeded;

struct Implementation {
  std::string name;
  std::function<std::shared_ptr<FileSystem>()> make;

  friend void PrintTo(const Implementation& implementation, std::ostream* out) {
    *out << implementation.name;
  }
};

std::set<std::string> entriesOf(const std::string& directory) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class FileReplacementTest : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override { ::umask(oldMask_); }

  testing::TempDir dir_;
  std::shared_ptr<FileSystem> files_ = GetParam().make();

 private:
  mode_t oldMask_ = 0;
};

TEST_P(FileReplacementTest, ReplacementKeepsOwnerAndGroup) {
  const passwd* nobody = ::getpwnam("nobody");
  const group* nogroup = ::getgrnam("nogroup");
  if (::geteuid() != 0 || nobody == nullptr || nogroup == nullptr) {
    GTEST_SKIP() << "needs root and the user nobody and group nogroup";
  }
  std::string path = dir_.write("conf/app.conf", "old content");
  ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);

  ASSERT_THAT(files_->writeFile({}, path, "new", 0644), Succeeded());
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, nobody->pw_uid);
  EXPECT_EQ(status.st_gid, nogroup->gr_gid);
  EXPECT_EQ(dir_.read("conf/app.conf"), "new");
  EXPECT_EQ(entriesOf(dir_ / "conf"), std::set<std::string>{"app.conf"});
}

// The link stays a link, whether it points by an absolute or a relative name, to an existing file
// or to one that is yet to be written; the file it names gets the content, in its own directory.
TEST_P(FileReplacementTest, FollowsSymbolicLinks) {
  struct Case {
    std::string link;
    std::string target;  // as stored in the link
    std::string real;    // the file that gets the content, relative to the test directory
    bool realExists;
  };
  fs::create_directories(dir_ / "etc");
  fs::create_directories(dir_ / "data/sub");
  const Case cases[] = {
      {"etc/absolute", dir_ / "data/one", "data/one", true},
      {"etc/relative", "../data/sub/two", "data/sub/two", true},
      {"etc/dangling", "../data/three", "data/three", false},
      {"etc/chain", "relative", "data/sub/two", true},
  };
  for (const Case& c : cases) {
    if (c.realExists) dir_.write(c.real, "old");
    if (!fs::is_symlink(dir_ / c.link)) fs::create_symlink(c.target, dir_ / c.link);

    ASSERT_THAT(files_->writeFile({}, dir_ / c.link, "new " + c.link, 0644), Succeeded()) << c.link;
    EXPECT_TRUE(fs::is_symlink(dir_ / c.link)) << c.link;
    EXPECT_EQ(fs::read_symlink(dir_ / c.link).string(), c.target) << c.link;
    EXPECT_EQ(dir_.read(c.real), "new " + c.link) << c.link;
  }
  EXPECT_EQ(entriesOf(dir_ / "data"), (std::set<std::string>{"one", "three", "sub"}));
  EXPECT_EQ(entriesOf(dir_ / "data/sub"), std::set<std::string>{"two"});
}

// Nothing that is not a regular file is replaced, and nothing is left beside it.
TEST_P(FileReplacementTest, RefusesWhatIsNotAFile) {
  fs::create_directories(dir_ / "place/directory");
  fs::create_symlink("directory", dir_ / "place/to-directory");
  fs::create_symlink("loop", dir_ / "place/loop");
  for (std::string name : {"directory", "to-directory", "loop"}) {
    Error error = files_->writeFile({}, dir_ / ("place/" + name), "data", 0644);
    EXPECT_THAT(error, FailedWith(dir_ / ("place/" + name))) << name;
  }
  EXPECT_EQ(entriesOf(dir_ / "place"),
            (std::set<std::string>{"directory", "to-directory", "loop"}));
  EXPECT_TRUE(fs::is_empty(dir_ / "place/directory"));
}

// A small file system of its own, mounted for the test, that the new content does not fit into.
TEST_P(FileReplacementTest, FullFileSystemKeepsTheOldFile) {
  std::string mountPoint = dir_ / "small";
  fs::create_directories(mountPoint);
  if (::geteuid() != 0 || ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount(path.c_str()); }
  } unmount{mountPoint};

  std::string path = dir_.write("small/app.conf", "old content\n");
  Error error = files_->writeFile({}, path, std::string(1 << 20, 'x'), 0644);
  EXPECT_THAT(error, FailedWith("space left on device"));
  EXPECT_EQ(dir_.read("small/app.conf"), "old content\n");
  EXPECT_EQ(entriesOf(mountPoint), std::set<std::string>{"app.conf"});
}

INSTANTIATE_TEST_SUITE_P(
    BothFileAccesses, FileReplacementTest,
    ::testing::Values(Implementation{"Local", [] { return std::make_shared<LocalFileSystem>(); }},
                      Implementation{"Remote",
                                     [] {
                                       return std::make_shared<RemoteFileSystem>(
                                           std::make_shared<exec::LocalExecutor>());
                                     }}),
    [](const ::testing::TestParamInfo<Implementation>& info) { return info.param.name; });

}  // namespace
}  // namespace qel::files
