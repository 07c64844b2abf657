#pragma once

#include <string>

#include "config/component_name.h"
#include "config/vars.h"
#include "platform/platform_info.h"

namespace qel::install {

// The shipped defaults file of component in dir, the folder of defaults files: "<dir>/node.yml".
std::string defaultsFileOf(const std::string& dir, config::ComponentName component);

// The layers of a component's variables, lowest first. A layer nobody has is empty.
struct VarLayers {
  // The component's shipped defaults file.
  const config::Vars& defaults;
  // The target's facts; they also decide the platform defaults.
  const platform::PlatformInfo& platform;
  // The deployment file's variables overridden by the target's own, as a config::Target holds them.
  const config::Vars& target;
  // The settings file the deployment names for the component.
  const config::Vars& settings;
};

// The variables that component's installer gets: every layer overrides the ones below it, null
// values included, and the platform defaults then fill in what no layer defined.
config::Vars componentVars(config::ComponentName component, const VarLayers& layers);

}  // namespace qel::install
