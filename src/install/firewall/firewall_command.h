#pragma once

#include <memory>
#include <stop_token>

#include "exec/command.h"
#include "install/firewall/firewall_client.h"

namespace qel::install {

// Runs firewall commands on exec under the timeout program, each with the given limit.
FirewallCommandRunner firewallCommandWithTimeout(std::shared_ptr<exec::Executor> exec,
                                                 std::stop_token stop);

}  // namespace qel::install
