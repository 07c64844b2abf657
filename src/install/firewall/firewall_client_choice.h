#pragma once

#include <memory>
#include <string>

#include "config/vars.h"
#include "install/firewall/firewall_client.h"
#include "util/error.h"

namespace qel::install {

// The client that a target's firewall steps use, and why it was chosen.
struct FirewallClientChoice {
  std::unique_ptr<FirewallClient> client;
  // "busctl --json=short", "busctl" or "firewall-cmd".
  std::string name;
  std::string reason;
};

// The error that names the variable and the target when qeli_firewall_client is set to anything
// but firewall-cmd, the one client it can force.
Error refuseFirewallClient(const config::Vars& vars, const std::string& target);

// Chosen once per target: firewall-cmd when qeli_firewall_client says so, when busctl is missing
// or when firewalld's D-Bus interface is absent; else busctl, with JSON replies where it has them.
// The probe asks for firewalld's state (twice when busctl lacks --json), and busctl's client takes
// its answer for the first readiness test; a firewalld that is not on the bus yet keeps busctl,
// whose readiness test then waits for it. An executor error ends the
// choice.
Expected<FirewallClientChoice> chooseFirewallClient(const config::Vars& vars,
                                                    const FirewallCommandRunner& run);

}  // namespace qel::install
