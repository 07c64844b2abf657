/*
 * Checks which SSH settings may share one connection socket and that closing cleans up after them.
 * Paths are requested from a single SharedConnections object, since sharing shows only when a
 * later request is compared with earlier ones.
 */
#include "exec/shared_connections.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qel::exec {
namespace {

using ::testing::MatchesRegex;

// Which settings make a connection of their own: the way to the host does, what runs over it
// (sudo, dry run) does not.
TEST(SharedConnectionsTest, SameWayToTheHostSameSocket) {
  SharedConnections connections;
  const SSHConfig base{.host = "db1", .user = "deploy", .port = "22", .privateKeyFile = "/k"};
  std::string first = connections.controlPath(base).value();
  std::string directory = connections.directory();
  EXPECT_THAT(first, MatchesRegex("/tmp/qel-ssh-[A-Za-z0-9]{6}/0\\.sock"));
  EXPECT_LT(first.size(), 108u) << "the limit of a unix socket path";
  struct stat info {};
  ASSERT_EQ(stat(directory.c_str(), &info), 0);
  // The mask drops the file type and keeps all permission bits, so the directory must be open to
  // its owner alone.
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  SSHConfig sameWay = base;
  sameWay.elevate = true;
  sameWay.runAsUser = "backup";
  EXPECT_EQ(connections.controlPath(sameWay).value(), first);

  struct Case {
    const char* name;
    void (*change)(SSHConfig&);
  };
  const Case others[] = {
      {"host", [](SSHConfig& c) { c.host = "db2"; }},
      {"user", [](SSHConfig& c) { c.user = "root"; }},
      {"port", [](SSHConfig& c) { c.port = "2222"; }},
      {"key", [](SSHConfig& c) { c.privateKeyFile = "/other"; }},
      {"client", [](SSHConfig& c) { c.sshExecutable = "/opt/ssh"; }},
      {"options", [](SSHConfig& c) { c.extraArgs = "-4"; }},
      {"password", [](SSHConfig& c) { c.password = "pw"; }},
  };
  // The set starts with the base path. Since insert reports a path already present, each variant
  // must differ from the base and from every variant before it.
  std::set<std::string> paths{first};
  for (const Case& c : others) {
    SSHConfig other = base;
    c.change(other);
    std::string path = connections.controlPath(other).value();
    EXPECT_TRUE(paths.insert(path).second) << c.name << " shares " << path;
    EXPECT_EQ(std::filesystem::path(path).parent_path(), directory) << c.name;
  }

  // Closing removes the directory and also clears its name, which is why the path was copied
  // earlier.
  connections.close();
  EXPECT_FALSE(std::filesystem::exists(directory));
  EXPECT_EQ(connections.directory(), "");
}

}  // namespace
}  // namespace qel::exec
