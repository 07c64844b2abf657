/*
 * Merges the layers of a component's variables into one map and builds the path of its defaults
 * file.
 */
#include "install/component_vars.h"

#include "install/platform_defaults.h"
#include "util/path.h"

namespace qel::install {

std::string defaultsFileOf(const std::string& dir, config::ComponentName component) {
  return path::join(dir, std::string(config::toString(component)) + ".yml");
}

config::Vars componentVars(config::ComponentName component, const VarLayers& layers) {
  // Merging into a clone leaves the caller's defaults untouched.
  config::Vars vars = layers.defaults.clone();
  vars.merge(layers.platform.vars());
  vars.merge(layers.target);
  vars.merge(layers.settings);
  applyPlatformDefaults(component, vars, layers.platform);
  return vars;
}

}  // namespace qel::install
