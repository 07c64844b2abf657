#include "run/checks_before_run.h"

#include <vector>

#include "install/firewall/firewall_client_choice.h"
#include "install/health_gate.h"
#include "install/product_package.h"
#include "run/target_connection.h"

namespace qel::run {
namespace {

// The refusals of one component's variables on one target.
Error checkComponentVars(config::ComponentName component, const config::Vars& vars,
                         const std::string& target) {
  if (Error error = install::refuseVersionText(vars, target, component)) return error;
  if (Error error = install::refuseFirewallClient(vars, target)) return error;
  return install::refuseHealthSettings(vars, target);
}

}  // namespace

Error checkConnections(const config::Config& config) {
  for (const config::Deployment& deployment : config.deployments) {
    Expected<std::vector<config::Target>> targets = config.targetsFor(deployment.targets);
    if (!targets) continue;
    for (const config::Target& target : *targets) {
      if (Error error = checkConnectionValues(target.name, target.vars)) return error;
    }
  }
  return {};
}

Error checkVariableTexts(const config::Config& config, VariablesResolver& variables) {
  for (const config::Deployment& deployment : config.deployments) {
    Expected<std::vector<config::Target>> targets = config.targetsFor(deployment.targets);
    if (!targets) continue;
    for (const config::ComponentSpec& spec : deployment.components) {
      Expected<config::ComponentName> component = config::parseComponentName(spec.name);
      if (!component) continue;
      for (const config::Target& target : *targets) {
        Expected<config::Vars> vars =
            variables.varsFor(*component, spec, target, platform::PlatformInfo());
        if (!vars) break;
        if (Error error = checkComponentVars(*component, *vars, target.name)) return error;
      }
    }
  }
  return {};
}

}  // namespace qel::run
