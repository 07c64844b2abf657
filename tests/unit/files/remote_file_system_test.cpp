/*
 * Checks that RemoteFileSystem gets its work done through shell commands handed to an executor,
 * and that a write replaces a file completely or leaves it alone. Most tests run the commands on
 * this machine and then look at the disk. The others swap the executor: one shortens the input on
 * its way, another answers like an unreachable host and records what it was asked. Together they
 * separate failures inside the script from failures of the connection.
 */
#include "files/remote_file_system.h"

#include <sys/stat.h>

#include <filesystem>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/local_executor.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace qel::files {
namespace {

namespace fs = std::filesystem;
using qel::testing::FailedWith;
using qel::testing::Succeeded;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Drops the file type bits, so a result compares directly with a value such as 0644.
mode_t modeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777;
}

// The scripts run for real through a local shell, exactly as a remote shell would run them.
class RemoteFileSystemTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  RemoteFileSystem files_{std::make_shared<exec::LocalExecutor>()};
};

TEST_F(RemoteFileSystemTest, WriteAndReadAwkwardPaths) {
  // Each name breaks a careless script in its own way: unquoted spaces split, quotes end a quoted
  // string, $name would be expanded, and a trailing newline is lost in a command substitution.
  for (std::string name :
       {"plain", "with space/file", "it's/a 'quoted' $name", "-dash/ends in a newline\n"}) {
    std::string path = dir_ / ("missing/" + name);
    // The length 5 counts the newline, the zero byte and "end". A shell variable cannot hold a
    // zero byte, so such content survives only if the script passes it on as a stream.
    std::string content = "content of " + name + std::string("\n\0end", 5);
    ASSERT_THAT(files_.writeFile({}, path, content, 0644), Succeeded()) << name;
    EXPECT_EQ(files_.readFile({}, path), content) << name;
    EXPECT_EQ(modeOf(path), 0644u) << name;
    EXPECT_EQ(files_.exists({}, path), true) << name;
  }
}

TEST_F(RemoteFileSystemTest, WriteSetsTheModeAndTruncates) {
  std::string path = dir_.write("secret", "old content");
  fs::permissions(path, fs::perms(0644));
  // Unlike the local implementation, the requested mode also applies to an existing file, here
  // turning 0644 into 0600. Empty content is a valid write that leaves an empty file.
  ASSERT_THAT(files_.writeFile({}, path, "", 0600), Succeeded());
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(dir_.read("secret"), "");
}

TEST_F(RemoteFileSystemTest, WriteFailureGoesThroughCommandError) {
  std::string file = dir_.write("file", "x");
  // The parent path runs through a regular file, so the script stops at its own mkdir. Its exit
  // code and standard error become the message.
  Error error = files_.writeFile({}, file + "/sub/f", "data", 0644);
  EXPECT_THAT(error, FailedWith(StartsWith("remote write file failed with exit code 1: mkdir:")));
}

// Runs commands locally after cutting their standard input in half, as a connection that drops in
// the middle of the transfer does.
class DroppingExecutor final : public exec::Executor {
 public:
  exec::Outcome run(std::stop_token stop, const exec::Command& command) override {
    exec::Command cut = command;
    // The command is const, so a copy is cut: 10 bytes become 5. Commands without input pass
    // unchanged.
    if (cut.standardInput) cut.standardInput->resize(cut.standardInput->size() / 2);
    return local_.run(std::move(stop), cut);
  }

 private:
  exec::LocalExecutor local_;
};

TEST_F(RemoteFileSystemTest, InputCutShortLeavesTheOldFile) {
  std::string path = dir_.write("conf/app.conf", "old content\n");
  RemoteFileSystem dropping(std::make_shared<DroppingExecutor>());
  Error error = dropping.writeFile({}, path, "0123456789", 0644);
  // To the shell, shortened input looks like a normal end of file. The write is refused only
  // because the expected size is known apart from the data and compared with what arrived.
  EXPECT_EQ(error.message(), "remote write file failed with exit code 1: " + path +
                                 ": only 5 of 10 bytes arrived, the file was left unchanged");
  EXPECT_EQ(dir_.read("conf/app.conf"), "old content\n");
  // One entry in the directory means that the partly filled temporary file is gone too.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "conf"), {}), 1);
}

// The last step fails, or the shell is killed while the new file waits beside the old one: the old
// file stays and the new one goes.
TEST_F(RemoteFileSystemTest, FailureBeforeTheRenameRemovesTheNewFile) {
  // The stub is the body of a fake mv. In the second case it sends TERM to its parent, the shell
  // running the script, so the temporary file is removed only if the script also cleans up on a
  // signal.
  struct Case {
    std::string name;
    std::string stub;
    std::string message;
  };
  const Case cases[] = {
      {"mv fails", "echo 'mv: cannot move' >&2; exit 1",
       "remote write file failed with exit code 1: mv: cannot move"},
      {"shell terminated", "kill -TERM $PPID", "remote write file failed with exit code 1: "},
  };
  for (const Case& c : cases) {
    testing::TempDir stubs;
    stubs.writeStub("mv", c.stub);
    // The prefix puts the fake mv ahead of the real one for this round only. It is declared after
    // stubs, so the path is restored before the stub directory is deleted.
    testing::ScopedPathPrefix prefix(stubs.path().string());
    std::string path = dir_.write("conf/app.conf", "old content\n");

    EXPECT_THAT(files_.writeFile({}, path, "new content\n", 0600).message(), StartsWith(c.message))
        << c.name;
    EXPECT_EQ(dir_.read("conf/app.conf"), "old content\n") << c.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "conf"), {}), 1) << c.name;
  }
}

TEST_F(RemoteFileSystemTest, MissingDanglingAndMkdir) {
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  // The link itself is there, but its target is not, and the target decides.
  EXPECT_EQ(files_.exists({}, dir_ / "dangling"), false);
  EXPECT_EQ(files_.exists({}, dir_ / "missing"), false);

  Expected<std::string> missing = files_.readFile({}, dir_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(kFileNotFound));

  std::string nested = dir_ / "a b/c";
  EXPECT_THAT(files_.mkdirAll({}, nested, 0755), Succeeded());
  // Creating a directory that already exists succeeds, so callers may repeat the step.
  EXPECT_THAT(files_.mkdirAll({}, nested, 0755), Succeeded());
  EXPECT_TRUE(fs::is_directory(nested));

  std::string file = dir_.write("file", "x");
  EXPECT_THAT(files_.mkdirAll({}, file, 0755).message(),
              StartsWith("remote mkdir failed with exit code 1:"));
}

// Answers every command like an ssh client that cannot reach its host.
class UnreachableExecutor final : public exec::Executor {
 public:
  exec::Outcome run(std::stop_token, const exec::Command& command) override {
    commands.push_back(command);
    // 255 is the exit code ssh uses for its own failures. The error stays empty because the client
    // did run; the failure shows only in the result.
    return {exec::Result{"", "ssh: connect to host backup1 port 22: Connection refused\r\n", 255},
            Error()};
  }
  std::vector<exec::Command> commands;
};

TEST(RemoteFileSystemFailureTest, ClientFailureIsNeverAMissingFile) {
  auto executor = std::make_shared<UnreachableExecutor>();
  RemoteFileSystem files(executor);

  Expected<std::string> read = files.readFile({}, "/etc/x");
  ASSERT_FALSE(read);
  // Taking this for a missing file would let a caller go on as if the host had answered. The
  // message carries the client's words without the trailing carriage return and newline.
  EXPECT_FALSE(read.error().is(kFileNotFound));
  EXPECT_EQ(read.error().message(),
            "remote read file /etc/x failed with exit code 255: "
            "ssh: connect to host backup1 port 22: Connection refused");

  Expected<bool> exists = files.exists({}, "/etc/x");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().message(),
            "remote test -e /etc/x failed with exit code 255: "
            "ssh: connect to host backup1 port 22: Connection refused");

  // One command for each operation: after a failed connection nothing is retried or asked in
  // another way.
  ASSERT_EQ(executor->commands.size(), 2u);
  EXPECT_EQ(executor->commands[0].args, (std::vector<std::string>{"cat", "/etc/x"}));
  EXPECT_EQ(executor->commands[1].args, (std::vector<std::string>{"test", "-e", "/etc/x"}));
}

TEST(RemoteFileSystemFailureTest, WriteIsOneScriptFedThroughStandardInput) {
  auto executor = std::make_shared<UnreachableExecutor>();
  RemoteFileSystem files(executor);
  // The mode carries the regular-file bit as st_mode does. Only the permission part reaches the
  // script: 0100600 becomes 0600.
  Error error = files.writeFile({}, "/etc/it's/x.repo", "data", 0100600);
  EXPECT_EQ(error.message(),
            "remote write file failed with exit code 255: "
            "ssh: connect to host backup1 port 22: Connection refused");
  ASSERT_EQ(executor->commands.size(), 1u);
  const exec::Command& command = executor->commands[0];
  ASSERT_EQ(command.args.size(), 3u);
  EXPECT_EQ(command.args[0], "/bin/sh");
  EXPECT_EQ(command.args[1], "-c");
  // A single quote cannot appear inside a single-quoted shell string, so it is written by closing
  // the string, adding an escaped quote and opening it again: it's becomes 'it'\''s'.
  EXPECT_THAT(command.args[2], HasSubstr("path='/etc/it'\\''s/x.repo'\n"));
  EXPECT_THAT(command.args[2], HasSubstr("mode='0600'\n"));
  // The content travels apart from the script, so it needs no quoting.
  EXPECT_EQ(command.standardInput, "data");
}

}  // namespace
}  // namespace qel::files
