#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "exec/command.h"
#include "install/firewall_client.h"

namespace qel::install {

// "timeout", the limit in seconds, then args.
std::vector<std::string> firewallCommand(int seconds, const std::vector<std::string>& args);

// Runs firewall commands on exec under the timeout program, each with the given limit.
FirewallCommandRunner firewallCommandWithTimeout(std::shared_ptr<exec::Executor> exec,
                                                 std::stop_token stop);

}  // namespace qel::install
