#pragma once

// What an installed Server and Node look like, on hosts of any family: the reports of the first
// and of a repeated run, and checks of the hosts after an installation.

#include <string>
#include <vector>

#include "config/component_name.h"
#include "e2e/deployment.h"
#include "support/expected_reports.h"

namespace qel::e2e {

// The steps of component's report on the testbed's hosts in a run of column, from the shared
// table.
std::vector<qel::testing::ReportedStep> expectedSteps(const Testbed& bed,
                                                      config::ComponentName component,
                                                      qel::testing::Column column);

// The report of the Server's component on server, and of a Node's on node, in a fresh installation
// or a repeated run.
std::string serverReport(const Testbed& bed, const Host& server, bool fresh);
std::string nodeReport(const Testbed& bed, const Host& server, const Host& node, bool fresh);

// The report of a fresh installation of the Server on server and the Node on node.
std::string freshReport(const Testbed& bed, const Host& server, const Host& node);

// On an installed pair only the package metadata refresh acts; the one-time steps do not show.
std::string repeatedReport(const Testbed& bed, const Host& server, const Host& node);

// The keystore, the properties, ownership, services, firewall rules and the admin password on the
// Server's host, and the Node registered with it.
void expectServerInstalled(const Testbed& bed, const Host& server, const Host& node,
                           const Secrets& secrets);

// The Node's service, staging directory and trust in the Server's certificate.
void expectNodeInstalled(const Testbed& bed, const Host& server, const Host& node);

// Prints and records the wall time and the number of ssh invocations of a run.
void record(const std::string& what, const InstallerOutcome& run);

}  // namespace qel::e2e
