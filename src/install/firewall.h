#pragma once

#include <string>
#include <vector>

#include "exec/command.h"
#include "install/context.h"
#include "util/error.h"

namespace qel::install {

// Opens port 8181 and forwards port 443 to it in firewalld's public zone, permanently, reloading
// firewalld only when a rule was added. Waits for firewalld to answer first.
Error configureFirewall(Context& ctx);

// The body of the step "Wait for firewalld": up to 12 readiness tests, ctx.firewallPause apart.
// Never reports a change.
Change waitForFirewalld(Context& ctx);

// Runs the step stepName whose body asks the running configuration with the query args; true when
// the rule is in place.
Expected<bool> firewallRuleExists(Context& ctx, const std::string& stepName,
                                  const std::vector<std::string>& args);

// Runs args on the target under the timeout program with a limit in seconds.
exec::Outcome firewallCommandWithTimeout(Context& ctx, int seconds,
                                         const std::vector<std::string>& args);

// "timeout", the limit in seconds, then args.
std::vector<std::string> firewallCommand(int seconds, const std::vector<std::string>& args);

}  // namespace qel::install
