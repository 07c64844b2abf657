/*
 * Builds the YAML deployment file for an installer run and offers helpers to examine the outcome.
 * writeDeployment registers the secrets with the testbed, merges the variables and fills one
 * template from fragments made beforehand. The other functions work on report text or run shell
 * commands on a host through the testbed, returning standard output for the tests to compare.
 */
#include "e2e/deployment.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "support/report_lines.h"

namespace qel::e2e {
namespace {

// A YAML text in double quotes, which holds any text, line breaks included.
std::string yamlQuoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      // A raw line break inside double quotes would be folded by YAML into a space, so it is
      // written as an escape.
      quoted += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The unsigned comparison keeps bytes from 0x80 up, parts of UTF-8 sequences, out of this
      // branch where char is signed. A tab becomes \x09.
      quoted += fmt::format("\\x{:02x}", c);
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

std::string writeDeployment(const Testbed& bed, const Secrets& secrets,
                            const DeploymentOptions& options) {
  const Host& server = bed.host(options.serverHost);
  std::string sshProgram = options.sshProgram.empty() ? InstallerProcess::writeSshCounter(bed.dir())
                                                      : options.sshProgram;
  bed.addSecret("admin password", secrets.adminPass);
  bed.addSecret("database password", secrets.dbPass);
  bed.addSecret("store password", kStorePassword);
  std::map<std::string, std::string> vars = bed.repositoryVars();
  vars["qeli_ssh_multiplex"] = "yes";
  if (!options.withServer) vars["server_fqdn"] = server.hostname;
  // Assigned last, so a test's value replaces a repository variable or the multiplex setting of
  // the same name.
  for (const auto& [name, value] : options.moreVars) vars[name] = value;
  std::string more;
  for (const auto& [name, value] : vars) {
    // Two spaces of indentation place each entry under the file's top-level vars. Quoting keeps a
    // value such as yes a string.
    more += fmt::format("  {}: {}\n", name, yamlQuoted(value));
  }
  std::string nodes;
  std::vector<std::string> nodeNames;
  for (std::size_t index : options.nodeHosts) {
    const Host& node = bed.host(index);
    nodes += fmt::format(
        R"(  {node}:
    vars:
      qeli_host: {nodeAddress}
      qeli_user: root
      qeli_password: {rootPassword}
      qeli_ssh_extra_args: -o PubkeyAuthentication=no -o PreferredAuthentications=password
)",
        fmt::arg("node", node.name), fmt::arg("nodeAddress", node.address),
        fmt::arg("rootPassword", yamlQuoted(node.rootPassword)));
    nodeNames.push_back(node.name);
  }
  std::string parallel =
      (options.nodesParallel > 1 ? fmt::format("    parallel: {}\n", options.nodesParallel) : "") +
      options.nodesKeys;
  // These options keep the machine's own ssh configuration and known hosts out of the run; a host
  // key missing from the testbed's file fails the connection instead of prompting.
  std::string common = fmt::format(
      "-F /dev/null -o UserKnownHostsFile={} -o GlobalKnownHostsFile=/dev/null "
      "-o StrictHostKeyChecking=yes -o ConnectTimeout=10",
      bed.knownHostsFile());
  // The more, nodes, serverDeployment and parallel fragments are either empty or whole lines
  // ending in a line feed, which is why the text after a placeholder continues on the same
  // template line. A fragment without its final line feed would run into the next key.
  std::string text = fmt::format(
      R"(vars:
  qeli_ssh_executable: {ssh}
  qeli_ssh_common_args: {common}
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
{nodes}deployments:
{serverDeployment}  - targets: [{nodeNames}]
    components: [node]
{parallel})",
      fmt::arg("ssh", sshProgram), fmt::arg("common", common),
      fmt::arg("initial", yamlQuoted(bed.initialAdminPassword())),
      fmt::arg("admin", yamlQuoted(secrets.adminPass)),
      fmt::arg("database", yamlQuoted(secrets.dbPass)), fmt::arg("server", server.name),
      fmt::arg("serverAddress", server.address), fmt::arg("key", bed.clientKeyFile()),
      fmt::arg("more", more), fmt::arg("nodes", nodes),
      fmt::arg("nodeNames", fmt::join(nodeNames, ", ")), fmt::arg("parallel", parallel),
      fmt::arg("serverDeployment",
               options.withServer
                   ? fmt::format("  - targets: [{}]\n    components: [server]\n", server.name)
                   : std::string()));
  return bed.dir().write("deployment.yml", text);
}

std::string component(const std::string& name, const Host& host, const std::string& intro,
                      const std::vector<qel::testing::ReportedStep>& steps) {
  return fmt::format("\nCOMPONENT [{} on {}]\n{}", name, host.name, intro) +
         qel::testing::stepLines(host.name, steps);
}

std::string withoutLoginRetries(const std::string& report, int* retries) {
  // The pattern takes the line feed too, so a removed line leaves no blank one behind.
  static const RE2 kRetry(R"((?m)^retrying: \[[^\]]+\] Login to the Server \(\d+/60\): [^\n]*\n)");
  std::string text = report;
  int count = RE2::GlobalReplace(&text, kRetry, "");
  if (retries != nullptr) *retries = count;
  return text;
}

std::string hostFile(const Testbed& bed, const Host& host, const std::string& path) {
  // The path stands in single quotes for the host's shell, so it must not contain one itself.
  return bed.exec(host, "cat '" + path + "'").standardOutput;
}

std::string serverNodes(const Testbed& bed, const Host& server, const std::string& password) {
  std::string login = nlohmann::json{{"login", "admin"}, {"password", password}}.dump();
  // The login JSON goes in on standard input, where curl reads it with @-, so the password needs
  // no shell quoting. The first call prints only the response headers; sed keeps the cookie up to
  // its first semicolon, so "Set-Cookie: a=1; Path=/" yields "a=1". Having no cookie counts as a
  // refusal.
  exec::Result result = bed.exec(server, R"(
api=https://localhost:8181/api
headers=$(curl -sk -o /dev/null -D - -H 'Content-Type: application/json' --data-binary @- $api/session/login)
cookie=$(printf '%s\n' "$headers" | tr -d '\r' | sed -n 's/^Set-Cookie: \([^;]*\).*/\1/p')
[ -n "$cookie" ] || { echo refused; exit 0; }
curl -sk -H "Cookie: $cookie" $api/nodes)",
                                 login);
  return result.standardOutput;
}

std::string serverFiles(const Testbed& bed, const Host& server) {
  // Both listings are sorted because find promises no order, and two fingerprints must compare
  // equal as text. Hashes cover regular files only, and NUL separators keep unusual file names
  // whole.
  return bed
      .exec(server, R"(
find /opt/mervanth /etc/apt/sources.list.d /etc/firewalld /etc/systemd/system -printf '%p %U:%G %m\n' | sort
find /opt/mervanth /etc/apt/sources.list.d /etc/firewalld /etc/systemd/system -type f -print0 | sort -z |
  xargs -0 sha256sum)")
      .standardOutput;
}

}  // namespace qel::e2e
