#pragma once

#include "config/deployment.h"
#include "run/variables_resolver.h"
#include "util/error.h"

namespace qel::run {

// The checks of the deployment file that the run makes before it reaches any target. A
// deployment whose targets do not resolve is left to fail when the run reaches it.

// Every target's host and user.
Error checkConnections(const config::Config& config);

// Refuses a pinned product version that is no version text, a firewall client that cannot be
// chosen or a health gate duration that cannot be read, on any target of the file. The facts set
// none of them, so the variables are layered without them; a defaults or settings file that cannot
// be read is left to the component, which fails on it as it would without them.
Error checkVariableTexts(const config::Config& config, VariablesResolver& variables);

}  // namespace qel::run
