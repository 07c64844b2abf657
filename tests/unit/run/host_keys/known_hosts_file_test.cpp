/*
 * Checks the writing side of known_hosts: making a line, plain or hashed, and appending lines to a
 * file on disk. Hashed lines cannot be compared with a fixed text because of their random salt, so
 * ssh-keygen is asked whether it finds them. The append tests work on real files in a temporary
 * directory, since modes, symbolic links and the errors of open are what they are about.
 */
#include "run/host_keys/known_hosts_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/local_executor.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace qel::run {
namespace {

using qel::testing::Succeeded;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const HostKey kKey{.type = "ssh-ed25519",
                   .blob = "AAAAC3NzaC1lZDI1NTE5AAAAIHICfaLAkDj/IhQgezoJxD1JSSx5ClavEG8SON98cuLd"};

// Keeps the permission bits with the set-user-ID, set-group-ID and sticky bits, and drops the file
// type, so that the result compares directly with a value such as 0600.
unsigned modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// What ssh-keygen -F finds for name in file: the oracle of how ssh itself reads the file.
std::string found(const std::string& name, const std::string& file) {
  return exec::LocalExecutor()
      .run({}, exec::cmd("ssh-keygen", "-F", name, "-f", file))
      .result.standardOutput;
}

TEST(KnownHostsFileTest, HashedNamesAreFoundBySshKeygenAndOnlyUnderTheirName) {
  testing::TempDir dir;
  const std::string line = knownHostsLine("[127.0.0.1]:2222", kKey, true);
  EXPECT_THAT(line, StartsWith("|1|"));
  EXPECT_NE(line, knownHostsLine("[127.0.0.1]:2222", kKey, true)) << "the salt is fresh";
  std::string file = dir.write("known_hosts", line + "\n");
  EXPECT_THAT(found("[127.0.0.1]:2222", file), HasSubstr(kKey.blob));
  // The port belongs to the hashed name: the same host without it must find nothing.
  EXPECT_EQ(found("127.0.0.1", file), "");
  EXPECT_EQ(knownHostsLine("web1", kKey, false), "web1 " + kKey.type + " " + kKey.blob);
}

// Two levels of directories are missing here, and each one created gets mode 0700, not just the
// innermost.
TEST(KnownHostsFileTest, MissingFileAndDirectoriesAreCreatedPrivate) {
  testing::TempDir dir;
  std::string file = dir / "home/.ssh/known_hosts";
  ASSERT_THAT(appendKnownHosts(file, {"a ssh-ed25519 AAAA1", "b ssh-ed25519 AAAA2"}), Succeeded());
  EXPECT_EQ(dir.read("home/.ssh/known_hosts"), "a ssh-ed25519 AAAA1\nb ssh-ed25519 AAAA2\n");
  EXPECT_EQ(modeOf(file), 0600U);
  EXPECT_EQ(modeOf(dir / "home/.ssh"), 0700U);
  EXPECT_EQ(modeOf(dir / "home"), 0700U);
}

TEST(KnownHostsFileTest, AppendsAfterWhatIsThereEndingItsLastLine) {
  testing::TempDir dir;
  // The last line has no line break. Appending directly would join the new key to it and spoil
  // both entries, so a break has to be written first.
  std::string file = dir.write("known_hosts", "old ssh-rsa AAAA0\nunended ssh-rsa AAAA9");
  ::chmod(file.c_str(), 0644);
  ASSERT_THAT(appendKnownHosts(file, {"new ssh-ed25519 AAAA1"}), Succeeded());
  EXPECT_EQ(dir.read("known_hosts"),
            "old ssh-rsa AAAA0\nunended ssh-rsa AAAA9\nnew ssh-ed25519 AAAA1\n");
  EXPECT_EQ(modeOf(file), 0644U) << "an existing file keeps its mode";
}

// The new line must land in the file the link points to. Writing a new file and renaming it over
// the path would leave a regular file in place of the link.
TEST(KnownHostsFileTest, ASymbolicLinkIsFollowedNotReplaced) {
  testing::TempDir dir;
  std::string real = dir.write("dotfiles/known_hosts", "old ssh-rsa AAAA0\n");
  std::filesystem::create_symlink(real, dir / "known_hosts");
  ASSERT_THAT(appendKnownHosts(dir / "known_hosts", {"new ssh-ed25519 AAAA1"}), Succeeded());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "known_hosts"));
  EXPECT_EQ(dir.read("dotfiles/known_hosts"), "old ssh-rsa AAAA0\nnew ssh-ed25519 AAAA1\n");
}

TEST(KnownHostsFileTest, AFileThatCannotBeOpenedIsNamed) {
  testing::TempDir dir;
  // A directory in the file's place makes opening for writing fail for every user, root included,
  // which a file without permissions would not.
  std::filesystem::create_directory(dir / "known_hosts");
  EXPECT_THAT(appendKnownHosts(dir / "known_hosts", {"a ssh-ed25519 AAAA1"}),
              testing::FailedWith("open " + (dir / "known_hosts") + ": is a directory"));
}

}  // namespace
}  // namespace qel::run
