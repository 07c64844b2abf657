/*
 * Checks when RememberingFileSystem answers from memory and when it goes back to the file system
 * it wraps. A successful read is kept until forget() or a write through the wrapper.
 */
#include "files/remembering_file_system.h"

#include <memory>
#include <stop_token>
#include <string>

#include <gtest/gtest.h>

#include "files/local_file_system.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace qel::files {
namespace {

using qel::testing::Succeeded;

// Each file is changed behind the wrapper's back, so a read shows whether it came from memory.
class RememberingFileSystemTest : public ::testing::Test {
 protected:
  std::string read(std::stop_token stop = {}) {
    return files_.readFile(stop, path_).value_or("<failed>");
  }

  testing::TempDir dir_;
  // Built from dir_, so it has to be declared after it.
  std::string path_ = dir_ / "app.properties";
  RememberingFileSystem files_{std::make_shared<LocalFileSystem>()};
};

TEST_F(RememberingFileSystemTest, ServesTheFirstReadUntilItsFileMayHaveChanged) {
  dir_.write("app.properties", "first");
  EXPECT_EQ(read(), "first");
  dir_.write("app.properties", "second");
  EXPECT_EQ(read(), "first");

  files_.forget();
  EXPECT_EQ(read(), "second");

  ASSERT_THAT(files_.writeFile({}, path_, "written", 0644), Succeeded());
  EXPECT_EQ(read(), "written");
  dir_.write("app.properties", "behind");
  // The write dropped "first" and "second" alike, and what was read after it is now the remembered
  // content.
  EXPECT_EQ(read(), "written");

  std::stop_source cancelled;
  cancelled.request_stop();
  // A read whose stop was already requested is not served from memory, although an entry for the
  // path exists.
  EXPECT_EQ(read(cancelled.get_token()), "behind");
}

TEST_F(RememberingFileSystemTest, KeepsNoFailedRead) {
  EXPECT_EQ(read(), "<failed>");
  dir_.write("app.properties", "created");
  EXPECT_EQ(read(), "created");
}

}  // namespace
}  // namespace qel::files
