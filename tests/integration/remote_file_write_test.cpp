// A file replaced on a target reached through a real ssh client and server, with and without sudo:
// the write script and its data arrive intact through both shells on the way.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "exec/ssh_executor.h"
#include "files/remote_file_system.h"
#include "support/error_matchers.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"

namespace qel::exec {
namespace {

namespace fs = std::filesystem;
using qel::testing::Succeeded;

// Each round writes one path twice through the remote file system and reads it back the same way.
// The mode, owner and directory are then checked with local calls, which works because the server
// shares this host's files.
TEST(RemoteFileWriteIntegrationTest, ReplacesAFileOverSSH) {
  testing::SshdServer sshd;
  ASSERT_TRUE(sshd.ready()) << sshd.log();
  const passwd* keyUser = ::getpwnam(sshd.keyUser().c_str());
  ASSERT_NE(keyUser, nullptr);

  testing::TempDir dir;
  // The login user has to pass through this directory to reach the shared one below it.
  fs::permissions(dir.path(), fs::perms(0755));
  std::string shared = dir / "shared";
  fs::create_directories(shared);
  // Without this ownership the round without sudo could not create anything here.
  ASSERT_EQ(::chown(shared.c_str(), keyUser->pw_uid, keyUser->pw_gid), 0);
  // Quotes, a variable, backticks and newlines would all change if either shell expanded or split
  // the data.
  std::string secret = "password='it''s \"x\"'\n$HOME `id`\n";

  for (bool elevate : {false, true}) {
    SCOPED_TRACE(elevate ? "with sudo" : "as the login user");
    std::string path = shared + (elevate ? "/root-owned/app.conf" : "/user-owned/app.conf");
    SSHConfig config{.host = sshd.host(),
                     .user = sshd.keyUser(),
                     .port = sshd.port(),
                     .privateKeyFile = sshd.clientKeyFile(),
                     .commonArgs = sshd.clientOptions(),
                     .elevate = elevate};
    files::RemoteFileSystem files(std::make_shared<SSHExecutor>(config));

    // The first write leaves mode 0644, so finding 0600 afterwards shows that the replacement
    // applies its own mode.
    ASSERT_THAT(files.writeFile({}, path, "old\n", 0644), Succeeded());
    ASSERT_THAT(files.writeFile({}, path, secret, 0600), Succeeded());
    EXPECT_EQ(files.readFile({}, path), secret);

    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, elevate ? 0u : keyUser->pw_uid);
    // One entry means that the two writes left no temporary file beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path).parent_path()), {}), 1);
  }
}

}  // namespace
}  // namespace qel::exec
