#pragma once

// The deployment that the end-to-end tests run: the Server on the first host, reached with a key
// and sudo, and the Node on the second, reached as root with a password through sshpass; the
// stand-in product comes from the flat repository that every host sees at /srv/qel-repo.

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "e2e/installer_process.h"
#include "e2e/testbed.h"
#include "support/report_lines.h"

namespace qel::e2e {

inline const std::string kRepositoryLine = "deb [trusted=yes] file:/srv/qel-repo ./";
inline const std::string kRepositoryFile = "/etc/apt/sources.list.d/deb_trusted_yes_file_srv_qel-repo_..list";
inline const std::string kStorePassword = "plumbago";  // what the stand-in Server's package expects

struct Secrets {
  std::string adminPass = freshSecret("admin");
  std::string dbPass = freshSecret("database");
};

// A YAML text in double quotes, which holds any text, line breaks included.
inline std::string yamlQuoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      quoted += fmt::format("\\x{:02x}", c);
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// Writes deployment.yml into the testbed's directory and returns its path. The targets are reached
// through sshProgram, by default the counting ssh wrapper; moreVars are added to the file's vars.
// The secrets of the deployment join the testbed's, so that every run of the program is audited
// for them.
inline std::string writeDeployment(const Testbed& bed, const Secrets& secrets, std::string sshProgram = {},
                                   const std::map<std::string, std::string>& moreVars = {}) {
  const Host& server = bed.host(0);
  const Host& node = bed.host(1);
  if (sshProgram.empty()) sshProgram = InstallerProcess::writeSshCounter(bed.dir());
  bed.addSecret("admin password", secrets.adminPass);
  bed.addSecret("database password", secrets.dbPass);
  bed.addSecret("store password", kStorePassword);
  std::string more;
  for (const auto& [name, value] : moreVars) more += fmt::format("  {}: {}\n", name, yamlQuoted(value));
  std::string common = fmt::format(
      "-F /dev/null -o UserKnownHostsFile={} -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes "
      "-o ConnectTimeout=10",
      bed.knownHostsFile());
  std::string text = fmt::format(R"(vars:
  qeli_ssh_executable: {ssh}
  qeli_ssh_common_args: {common}
  mervanth_repo: file:/srv/qel-repo
  orig_admin_pass: {initial}
  admin_pass: {admin}
  db_pass: {database}
{more}targets:
  {server}:
    vars:
      qeli_host: {serverAddress}
      qeli_user: deployer
      qeli_ssh_private_key_file: {key}
      qeli_elevate: yes
  {node}:
    vars:
      qeli_host: {nodeAddress}
      qeli_user: root
      qeli_password: {rootPassword}
      qeli_ssh_extra_args: -o PubkeyAuthentication=no -o PreferredAuthentications=password
deployments:
  - targets: [{server}]
    components: [server]
  - targets: [{node}]
    components: [node]
)",
      fmt::arg("ssh", sshProgram), fmt::arg("common", common), fmt::arg("initial", yamlQuoted(bed.initialAdminPassword())),
      fmt::arg("admin", yamlQuoted(secrets.adminPass)), fmt::arg("database", yamlQuoted(secrets.dbPass)),
      fmt::arg("server", server.name), fmt::arg("serverAddress", server.address), fmt::arg("key", bed.clientKeyFile()),
      fmt::arg("node", node.name), fmt::arg("nodeAddress", node.address),
      fmt::arg("rootPassword", yamlQuoted(node.rootPassword)), fmt::arg("more", more));
  return bed.dir().write("deployment.yml", text);
}

// A step of the expected report: its name and whether it is reported as updated.
struct ExpectedStep {
  std::string name;
  bool updated;
};

inline std::string component(const std::string& name, const Host& host, const std::string& intro,
                             const std::vector<ExpectedStep>& steps) {
  std::string text = fmt::format("\nCOMPONENT [{} on {}]\n{}", name, host.name, intro);
  for (const auto& step : steps) {
    text += qel::testing::stepLines(host.name, step.name, step.updated ? "updated" : "unchanged");
  }
  return text;
}

// The report without the lines of login attempts that met a Server still starting up, which vary
// with timing; their number goes to retries.
inline std::string withoutLoginRetries(const std::string& report, int* retries = nullptr) {
  static const RE2 kRetry(R"((?m)^retrying: \[[^\]]+\] Login to the Server \(\d+/60\): [^\n]*\n)");
  std::string text = report;
  int count = RE2::GlobalReplace(&text, kRetry, "");
  if (retries != nullptr) *retries = count;
  return text;
}

// Reads a file on a host, through the container rather than SSH.
inline std::string hostFile(const Testbed& bed, const Host& host, const std::string& path) {
  return bed.exec(host, "cat '" + path + "'").standardOutput;
}

// Logs in as admin to the Server's API on the Server's own host and lists the registered Nodes;
// "refused" when the login is refused.
inline std::string serverNodes(const Testbed& bed, const Host& server, const std::string& password) {
  std::string login = nlohmann::json{{"login", "admin"}, {"password", password}}.dump();
  exec::Result result = bed.exec(server, R"(
api=https://localhost:8181/api
headers=$(curl -sk -o /dev/null -D - -H 'Content-Type: application/json' --data-binary @- $api/session/login)
cookie=$(printf '%s\n' "$headers" | tr -d '\r' | sed -n 's/^Set-Cookie: \([^;]*\).*/\1/p')
[ -n "$cookie" ] || { echo refused; exit 0; }
curl -sk -H "Cookie: $cookie" $api/nodes)",
                                 login);
  return result.standardOutput;
}

// A fingerprint of every file the Server installation owns or configured: path, owner, mode and
// content hash.
inline std::string serverFiles(const Testbed& bed, const Host& server) {
  return bed.exec(server, R"(
find /opt/mervanth /etc/apt/sources.list.d /etc/firewalld /etc/systemd/system -printf '%p %U:%G %m\n' | sort
find /opt/mervanth /etc/apt/sources.list.d /etc/firewalld /etc/systemd/system -type f -print0 | sort -z |
  xargs -0 sha256sum)")
      .standardOutput;
}

}  // namespace qel::e2e
