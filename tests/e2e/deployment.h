#pragma once

// The deployment that the end-to-end tests run: the Server on the first host, reached with a key
// and sudo, and the Node on the second (or Nodes on several), reached as root with a password
// through sshpass, each target through one session shell (qeli_ssh_multiplex: yes) unless the
// test asks for another way; the stand-in product comes from the testbed's repositories.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "e2e/installer_process.h"
#include "e2e/testbed.h"
#include "support/report_lines.h"

namespace qel::e2e {

inline const std::string kRepositoryLine = "deb [trusted=yes] file:/srv/qel-repo ./";
inline const std::string kRepositoryFile =
    "/etc/apt/sources.list.d/deb_trusted_yes_file_srv_qel-repo_..list";
inline const std::string kStorePassword = "plumbago";  // what the stand-in Server's package expects

struct Secrets {
  std::string adminPass = freshSecret("admin");
  std::string dbPass = freshSecret("database");
};

struct DeploymentOptions {
  // The ssh client the targets are reached through; empty means the counting ssh wrapper.
  std::string sshProgram{};
  // Added to the file's vars, over the testbed's repository variables and the connection sharing.
  std::map<std::string, std::string> moreVars{};
  // The testbed's hosts that get the Server and the Node, by number.
  std::size_t serverHost = 0;
  std::vector<std::size_t> nodeHosts{1};
  // The parallel count of the Nodes' deployment; 1 writes none.
  std::size_t nodesParallel = 1;
  // Without the Server's deployment the Nodes are given the Server host's address.
  bool withServer = true;
  // More keys of the Nodes' deployment, as YAML lines ("    max_failures: 2\n").
  std::string nodesKeys{};
};

// Writes deployment.yml into the testbed's directory and returns its path: the Server in the first
// deployment (unless left out), the Nodes in the second. The secrets of the deployment join the
// testbed's, so that every run of the program is audited for them.
std::string writeDeployment(const Testbed& bed, const Secrets& secrets,
                            const DeploymentOptions& options = {});

// The same deployment as writeDeployment's, its hosts taken from an Ansible inventory beside it:
// hosts.ini with the groups servers and nodes, the Nodes' login in group_vars/nodes.yml and each
// Node's password in host_vars/. Returns the deployment file's path.
std::string writeInventoryDeployment(const Testbed& bed, const Secrets& secrets,
                                     const DeploymentOptions& options = {});

// The report of the component name on host: its header, the intro lines, then the steps.
std::string component(const std::string& name, const Host& host, const std::string& intro,
                      const std::vector<qel::testing::ReportedStep>& steps);

// The report without the lines of login attempts that met a Server still starting up, which vary
// with timing; their number goes to retries.
std::string withoutLoginRetries(const std::string& report, int* retries = nullptr);

// Reads a file on a host, through the container rather than SSH.
std::string hostFile(const Testbed& bed, const Host& host, const std::string& path);

// Logs in as admin to the Server's API on the Server's own host and lists the registered Nodes;
// "refused" when the login is refused.
std::string serverNodes(const Testbed& bed, const Host& server, const std::string& password);

// A fingerprint of every file the Server installation owns or configured: path, owner, mode and
// content hash.
std::string serverFiles(const Testbed& bed, const Host& server);

}  // namespace qel::e2e
