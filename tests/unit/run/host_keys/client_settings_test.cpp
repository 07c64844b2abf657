/*
 * Checks how the printed configuration of an ssh client becomes a ClientSettings, and how the name
 * in known_hosts and the address to show are derived from one. The first test goes the whole way:
 * an SSHConfig gives the arguments, the client runs locally and its output is parsed. The other
 * two start no process and hand ready settings or text to the functions, so only the first depends
 * on the ssh client of the machine.
 */
#include "run/host_keys/client_settings.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/local_executor.h"
#include "exec/ssh_executor.h"
#include "support/temp_dir.h"

namespace qel::run {
namespace {

using ::testing::ElementsAre;

// What the real client prints for a target whose settings come from an ssh_config file and its
// options, read back.
ClientSettings settingsFromClient(const exec::SSHConfig& ssh) {
  exec::Command command{exec::SSHExecutor(ssh).settingsArgs(), "", {}, std::nullopt};
  // A client that fails does not end the helper: the expectation reports its standard error, and
  // the parser still gets whatever was printed.
  exec::Outcome outcome = exec::LocalExecutor().run({}, command);
  EXPECT_EQ(outcome.result.exitCode, 0) << outcome.result.standardError;
  return parseClientSettings(outcome.result.standardOutput);
}

TEST(ClientSettingsTest, ReadsWhatTheClientMakesOfItsConfigurationAndTheTargetsOptions) {
  testing::TempDir dir;
  std::string config = dir.write("ssh_config",
                                 "Host web1\n"
                                 "  HostName 192.0.2.10\n"
                                 "  Port 2200\n"
                                 "  HostKeyAlias web1-key\n"
                                 "  HashKnownHosts no\n"
                                 "Host behind\n"
                                 "  ProxyJump jump.example\n");
  // The common arguments are one string that is split like a shell line. The single quotes keep
  // both paths in one option, and the parser then has to split the value at the space into two
  // files.
  ClientSettings web1 = settingsFromClient(
      {.host = "web1",
       .commonArgs = "-F " + config + " -o 'UserKnownHostsFile=" + (dir / "a") + " " + (dir / "b") +
                     "' -o GlobalKnownHostsFile=/etc/qel/known"});
  EXPECT_EQ(web1.hostName, "192.0.2.10");
  EXPECT_EQ(web1.port, "2200");
  EXPECT_EQ(web1.hostKeyAlias, "web1-key");
  EXPECT_THAT(web1.userKnownHostsFiles, ElementsAre(dir / "a", dir / "b"));
  EXPECT_THAT(web1.globalKnownHostsFiles, ElementsAre("/etc/qel/known"));
  EXPECT_FALSE(web1.hashKnownHosts);
  EXPECT_FALSE(web1.proxied);

  // The target's own port comes after the configuration file's, and wins.
  ClientSettings overridden = settingsFromClient(
      {.host = "web1", .port = "2222", .commonArgs = "-F " + config + " -o HashKnownHosts=yes"});
  EXPECT_EQ(overridden.port, "2222");
  // An option on the command line wins over the configuration file, which says no for this host.
  EXPECT_TRUE(overridden.hashKnownHosts);

  // A jump host from the configuration file and a proxy command from the options both count as
  // proxied. With "-F none" the client reads no configuration file, so the settings of the user
  // running the test cannot change the result.
  EXPECT_TRUE(settingsFromClient({.host = "behind", .commonArgs = "-F " + config}).proxied);
  EXPECT_TRUE(settingsFromClient({.host = "h", .commonArgs = "-F none -o 'ProxyCommand=nc %h %p'"})
                  .proxied);
  EXPECT_FALSE(settingsFromClient({.host = "h", .commonArgs = "-F none"}).proxied);
}

// Port 22 leaves the bare host name and another port gives "[host]:port", while an alias is used
// as it is, even with port 2222. The address ignores the alias and shows its port in each case,
// with brackets around an IPv6 host to keep its colons apart from the port.
TEST(ClientSettingsTest, TheNameOfTheKeysIsTheAliasOrTheHostWithItsPortOff22) {
  struct Case {
    ClientSettings settings;
    std::string name;
    std::string address;
  } cases[] = {
      {{.hostName = "192.0.2.10", .port = "22"}, "192.0.2.10", "192.0.2.10:22"},
      {{.hostName = "node1.example", .port = "2222"}, "[node1.example]:2222", "node1.example:2222"},
      {{.hostName = "192.0.2.10", .port = "2222", .hostKeyAlias = "web1"},
       "web1",
       "192.0.2.10:2222"},
      {{.hostName = "2001:db8::1", .port = "22"}, "2001:db8::1", "[2001:db8::1]:22"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(knownHostsName(c.settings), c.name);
    EXPECT_EQ(addressOf(c.settings), c.address);
  }
}

// The word "none" stands for an empty list or no proxy, not for a file or command of that name.
// The text has no port line, so the port must come out as 22.
TEST(ClientSettingsTest, ListsOfNoneAreEmpty) {
  ClientSettings settings = parseClientSettings(
      "hostname h\nuserknownhostsfile none\nglobalknownhostsfile none\nproxycommand none\n");
  EXPECT_TRUE(settings.userKnownHostsFiles.empty());
  EXPECT_TRUE(settings.globalKnownHostsFiles.empty());
  EXPECT_FALSE(settings.proxied);
  EXPECT_EQ(settings.port, "22");
}

}  // namespace
}  // namespace qel::run
