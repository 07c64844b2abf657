/*
 * Builds the YAML deployment files that the end-to-end tests give the installer, and reads reports
 * and host state back for their checks. writeDeployment and writeInventoryDeployment take the vars
 * and the Nodes' keys from sharedParts, and differ in where hosts and logins stand: in the file
 * itself or in an Ansible inventory. sharedParts also registers the passwords with the testbed, so
 * a deployment has to be written before the run that is audited for them. The other functions work
 * on report text or run a shell command on a host and return its standard output.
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
      // YAML folds a raw line break inside double quotes into a space, so it has to be escaped.
      quoted += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The cast in the condition matters where char is signed: bytes from 0x80 up would be
      // negative there and land here, while now UTF-8 text passes through unchanged. A tab becomes
      // \x09.
      quoted += fmt::format("\\x{:02x}", c);
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// What both forms of the deployment share: the file's vars and the Nodes' deployment keys.
struct SharedParts {
  std::string vars;
  std::string nodesKeys;
};

SharedParts sharedParts(const Testbed& bed, const Secrets& secrets,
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
  // Assigned last, so a test's value wins: moreVars with qeli_ssh_multiplex set to no replaces the
  // yes above.
  for (const auto& [name, value] : options.moreVars) vars[name] = value;
  std::string more;
  for (const auto& [name, value] : vars) {
    more += fmt::format("  {}: {}\n", name, yamlQuoted(value));
  }
  // Keeps the ssh configuration and known hosts of the machine running the tests out of the run.
  // With strict checking, a host whose key is not in the testbed's file is refused instead of
  // prompting.
  std::string common = fmt::format(
      "-F /dev/null -o UserKnownHostsFile={} -o GlobalKnownHostsFile=/dev/null "
      "-o StrictHostKeyChecking=yes -o ConnectTimeout=10",
      bed.knownHostsFile());
  // The vars text ends with a line break, so the next top-level key can follow it directly. A
  // nodesParallel of 3 puts "    parallel: 3" before the test's own keys; 0 and 1 write nothing.
  return {
      .vars = fmt::format(
          "vars:\n  qeli_ssh_executable: {}\n  qeli_ssh_common_args: {}\n"
          "  orig_admin_pass: {}\n  admin_pass: {}\n  db_pass: {}\n{}",
          sshProgram, common, yamlQuoted(bed.initialAdminPassword()),
          yamlQuoted(secrets.adminPass), yamlQuoted(secrets.dbPass), more),
      .nodesKeys = (options.nodesParallel > 1
                        ? fmt::format("    parallel: {}\n", options.nodesParallel)
                        : "") +
                   options.nodesKeys,
  };
}

// Turns public keys off, so that a key or agent on the test machine cannot log in to a Node in
// place of the password.
constexpr const char* kNodeLoginArgs =
    "-o PubkeyAuthentication=no -o PreferredAuthentications=password";

}  // namespace

std::string writeDeployment(const Testbed& bed, const Secrets& secrets,
                            const DeploymentOptions& options) {
  const Host& server = bed.host(options.serverHost);
  SharedParts shared = sharedParts(bed, secrets, options);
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
      qeli_ssh_extra_args: {loginArgs}
)",
        fmt::arg("node", node.name), fmt::arg("nodeAddress", node.address),
        fmt::arg("rootPassword", yamlQuoted(node.rootPassword)),
        fmt::arg("loginArgs", kNodeLoginArgs));
    nodeNames.push_back(node.name);
  }
  // The placeholders at the start of a line are either empty or whole lines with their line break,
  // so leaving one out leaves no gap; options.nodesKeys has to keep to this too. Without
  // withServer only the Server's deployment entry goes, its target stays listed.
  std::string text = fmt::format(
      R"({vars}targets:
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
      fmt::arg("vars", shared.vars), fmt::arg("server", server.name),
      fmt::arg("serverAddress", server.address), fmt::arg("key", bed.clientKeyFile()),
      fmt::arg("nodes", nodes), fmt::arg("nodeNames", fmt::join(nodeNames, ", ")),
      fmt::arg("parallel", shared.nodesKeys),
      fmt::arg("serverDeployment",
               options.withServer
                   ? fmt::format("  - targets: [{}]\n    components: [server]\n", server.name)
                   : std::string()));
  return bed.dir().write("deployment.yml", text);
}

std::string writeInventoryDeployment(const Testbed& bed, const Secrets& secrets,
                                     const DeploymentOptions& options) {
  const Host& server = bed.host(options.serverHost);
  SharedParts shared = sharedParts(bed, secrets, options);
  std::string hosts = fmt::format(
      "[servers]\n{} ansible_host={} ansible_user=deployer ansible_ssh_private_key_file={} "
      "ansible_become=True\n\n[nodes]\n",
      server.name, server.address, bed.clientKeyFile());
  for (std::size_t index : options.nodeHosts) {
    const Host& node = bed.host(index);
    hosts += fmt::format("{} ansible_host={}\n", node.name, node.address);
    // Each Node has its own root password, so it goes into a file named after the host; what the
    // Nodes share is in group_vars/nodes.yml.
    bed.dir().write("inventory/host_vars/" + node.name + ".yml",
                    "ansible_password: " + yamlQuoted(node.rootPassword) + "\n");
  }
  bed.dir().write("inventory/hosts.ini", hosts);
  // Another role's variable in the shared group_vars: it must not reach the install.
  bed.dir().write("inventory/group_vars/all.yml", "admin_pass: another-roles-password\n");
  bed.dir().write("inventory/group_vars/nodes.yml",
                  fmt::format("ansible_user: root\nansible_ssh_extra_args: {}\n", kNodeLoginArgs));
  std::string text = fmt::format(
      "inventory: inventory/hosts.ini\n{}deployments:\n{}  - groups: [nodes]\n"
      "    components: [node]\n{}",
      shared.vars,
      options.withServer ? "  - groups: [servers]\n    components: [server]\n" : "",
      shared.nodesKeys);
  return bed.dir().write("inventory-deployment.yml", text);
}

// The intro is inserted as it is, so a non-empty one must end with its own line break.
std::string component(const std::string& name, const Host& host, const std::string& intro,
                      const std::vector<qel::testing::ReportedStep>& steps) {
  return fmt::format("\nCOMPONENT [{} on {}]\n{}", name, host.name, intro) +
         qel::testing::stepLines(host.name, steps);
}

std::string withoutLoginRetries(const std::string& report, int* retries) {
  // The pattern takes the line break along, so a removed line leaves no blank one. The attempt
  // number may vary, but the limit must read 60.
  static const RE2 kRetry(R"((?m)^retrying: \[[^\]]+\] Login to the Server \(\d+/60\): [^\n]*\n)");
  std::string text = report;
  int count = RE2::GlobalReplace(&text, kRetry, "");
  // Receives 0 when nothing was removed.
  if (retries != nullptr) *retries = count;
  return text;
}

// The path stands in single quotes, so it may hold spaces but no single quote. Only the output is
// returned: a missing file reads like an empty one.
std::string hostFile(const Testbed& bed, const Host& host, const std::string& path) {
  return bed.exec(host, "cat '" + path + "'").standardOutput;
}

std::string serverNodes(const Testbed& bed, const Host& server, const std::string& password) {
  std::string login = nlohmann::json{{"login", "admin"}, {"password", password}}.dump();
  // The login JSON is passed beside the script, and the first curl reads it from standard input.
  // That curl prints only the headers, from which sed keeps the cookie up to the first semicolon:
  // "Set-Cookie: a=1; Path=/" gives "a=1". No cookie counts as refused.
  exec::Result result = bed.exec(server, R"(
api=https://localhost:8181/api
headers=$(curl -sk -o /dev/null -D - -H 'Content-Type: application/json' --data-binary @- $api/session/login)
cookie=$(printf '%s\n' "$headers" | tr -d '\r' | sed -n 's/^Set-Cookie: \([^;]*\).*/\1/p')
[ -n "$cookie" ] || { echo refused; exit 0; }
curl -sk -H "Cookie: $cookie" $api/nodes)",
                                 login);
  return result.standardOutput;
}

// Both listings are sorted because find promises no order, so two fingerprints can be compared as
// plain strings. Modification times are not included: a file rewritten with the same content,
// owner and mode looks unchanged.
std::string serverFiles(const Testbed& bed, const Host& server) {
  return bed
      .exec(server, R"(
find /opt/mervanth /etc/apt/sources.list.d /etc/firewalld /etc/systemd/system -printf '%p %U:%G %m\n' | sort
find /opt/mervanth /etc/apt/sources.list.d /etc/firewalld /etc/systemd/system -type f -print0 | sort -z |
  xargs -0 sha256sum)")
      .standardOutput;
}

}  // namespace qel::e2e
