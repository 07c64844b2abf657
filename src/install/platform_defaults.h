#pragma once

#include "config/component_name.h"
#include "config/vars.h"
#include "platform/platform_info.h"

namespace qel::install {

// Fills in the platform-dependent variables of a component that no layer defined; a key present
// with a null value counts as defined and is kept.
void applyPlatformDefaults(config::ComponentName component, config::Vars& vars,
                           const platform::PlatformInfo& platform);

}  // namespace qel::install
