// A full installation with -debug on fresh hosts, whose variables carry shell and Tcl text: the
// trace shows the work, no secret of the deployment appears in any output in any form (the audit
// of every run), nor in the argument list of any program started on the hosts, which every user
// of a host can read, every value arrives as written, and none of the text ran, neither on the
// hosts nor on this machine.

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/deployment.h"
#include "e2e/exec_recorder.h"
#include "support/injection_canaries.h"

namespace qel::e2e {
namespace {

using qel::testing::injectionPayloads;
using qel::testing::kCanaryPrefix;
using qel::testing::takeLocalCanaries;

// A fresh secret of its own, without the lone quotes of freshSecret, which would leave any shell
// that evaluated the value with a syntax error before it ran anything.
std::string secretWithPayloads(const std::string& name, bool lineBreak) {
  return secretCore(freshSecret(name)) + injectionPayloads(name, false, lineBreak);
}

// The canaries on a host, one path per line, wherever the text ran.
std::string hostCanaries(const Testbed& bed, const Host& host) {
  return bed
      .exec(host,
            fmt::format(
                "find / \\( -path /proc -o -path /sys -o -path /dev -o -path /srv/qel-repo \\) "
                "-prune -o -name '{}*' -print",
                kCanaryPrefix))
      .standardOutput;
}

// The registration tool takes the admin password as an argument (its interface). The session
// shell starts each command through setsid, with the command's own arguments, and setsid replaces
// itself with the command; no shell around them holds the password in its arguments.
bool registration(const std::vector<std::string>& args) {
  std::size_t tool = !args.empty() && args[0] == "setsid" ? 1 : 0;
  return args.size() > tool + 1 && args[tool].ends_with("mervanth") && args[tool + 1] == "node";
}

// Every argument list the host's programs were started with, one argument per line, but the
// registration's; how many lists were the registration's goes to registrations.
std::string argumentLists(const std::vector<std::vector<std::string>>& lists, int& registrations) {
  std::string text;
  for (const std::vector<std::string>& args : lists) {
    if (registration(args)) {
      ++registrations;
      continue;
    }
    for (const std::string& arg : args) text += arg + "\n";
    text += "\n";
  }
  return text;
}

// Whether every one of the files exists on the host; the names go in on standard input, each ended
// by a NUL, so that no shell of the test reads them.
bool filesExist(const Testbed& bed, const Host& host, const std::vector<std::string>& paths) {
  std::string names;
  for (const std::string& path : paths) names += path + '\0';
  return bed.exec(host, "xargs -0 -n 1 test -f", names).exitCode == 0;
}

TEST(DebugTraceTest, FullRunWithDebugPrintsNoSecretAndRunsNoVariable) {
  if (std::string reason = cannotBootHosts(); !reason.empty()) GTEST_SKIP() << reason;
  Testbed bed({"server1", "node1"});
  ASSERT_TRUE(bed.ready());
  const Host& server = bed.host(0);
  const Host& node = bed.host(1);
  takeLocalCanaries();

  // The admin password travels in JSON to the Server's API and as an argument to the Node's
  // registration, which both carry a line break; the database password is typed into the Server's
  // configuration program, which reads one line, and the keystore's path ends up in a properties
  // file, one line per setting.
  Secrets secrets{.adminPass = secretWithPayloads("admin", true),
                  .dbPass = secretWithPayloads("database", false)};
  const std::string nodeName = "node" + injectionPayloads("node", false, true);
  const std::map<std::string, std::string> paths = {
      {"ssl_key", "/opt/mervanth/key" + injectionPayloads("key", true, true) + ".pem"},
      {"ssl_crt", "/opt/mervanth/certificate" + injectionPayloads("crt", true, true) + ".pem"},
      {"ssl_p12", "/opt/mervanth/bundle" + injectionPayloads("p12", true, true) + ".p12"},
      {"ssl_keystore",
       "/opt/mervanth/keystore" + injectionPayloads("keystore", true, false) + ".jks"},
  };
  std::map<std::string, std::string> vars = paths;
  vars["node_name"] = nodeName;
  std::string deployment = writeDeployment(bed, secrets, {.moreVars = vars});

  ExecRecorder serverExecs(bed, server);
  ASSERT_TRUE(serverExecs.recording()) << serverExecs.problem();
  ExecRecorder nodeExecs(bed, node);
  ASSERT_TRUE(nodeExecs.recording()) << nodeExecs.problem();
  InstallerOutcome run = runInstaller(bed, {"-deployment", deployment, "-debug"});
  int registrations = 0;
  const std::string serverArguments = argumentLists(serverExecs.finish(), registrations);
  const std::string nodeArguments = argumentLists(nodeExecs.finish(), registrations);
  EXPECT_EQ(registrations, 2) << "setsid and the registration tool ran once";
  // Each program that reads a password ran, and was recorded.
  for (const char* program : {"openssl\nreq\n", "openssl\npkcs12\n", "keytool\n-importkeystore\n",
                              "/usr/bin/expect\n-c\n", "curl\n"}) {
    EXPECT_NE(serverArguments.find(program), std::string::npos) << program;
  }
  bed.secrets().check("the arguments of the programs started on " + server.name, serverArguments);
  bed.secrets().check("the arguments of the programs started on " + node.name, nodeArguments);
  for (const Host& host : {server, node}) {
    EXPECT_EQ(hostCanaries(bed, host), "") << "text of a variable ran on " << host.name;
  }
  EXPECT_EQ(takeLocalCanaries(), std::vector<std::string>{})
      << "text of a variable ran on this machine";

  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("\nupdated: [server1] Change the default admin password\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("\nupdated: [node1] Register the Node\n"), std::string::npos);
  EXPECT_NE(run.out.find("DEBUG module=ssh-command"), std::string::npos);
  EXPECT_NE(run.out.find("***"), std::string::npos);

  EXPECT_EQ(serverNodes(bed, server, bed.initialAdminPassword()), "refused\n");
  std::string nodes = serverNodes(bed, server, secrets.adminPass);
  EXPECT_EQ(nlohmann::json::parse(nodes, nullptr, false),
            (nlohmann::json{{"nodes", nlohmann::json::array({nodeName})}}))
      << nodes;
  for (const std::string& line : {"mervanth.db.password=" + secrets.dbPass,
                                  "javax.net.ssl.keyStore=" + paths.at("ssl_keystore")}) {
    EXPECT_EQ(
        bed.exec(server, "grep -qxFf - /opt/mervanth/payara.properties", line + "\n").exitCode, 0)
        << "a value did not arrive unchanged in the Server's properties: "
        << line.substr(0, line.find('='));
  }
  std::vector<std::string> files;
  for (const auto& [name, path] : paths) files.push_back(path);
  EXPECT_TRUE(filesExist(bed, server, files)) << "the key material is not where its variables said";
}

}  // namespace
}  // namespace qel::e2e
