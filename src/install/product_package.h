#pragma once

#include <string>

#include "config/component_name.h"
#include "config/vars.h"
#include "install/context.h"
#include "util/error.h"

namespace qel::install {

// A product package and the variable that may pin its version.
struct ProductPackage {
  std::string name;        // "mervanth-node"
  std::string versionVar;  // "mervanth_node_version"
};

// The package of component and its version variable.
ProductPackage productPackageOf(config::ComponentName component);

// Refuses a pinned version in vars, target's variables for component, that is no package version
// (see platform::isPackageVersionText), naming the variable and the target; nothing when the
// variable is unset or null.
Error refuseVersionText(const config::Vars& vars, const std::string& target,
                        config::ComponentName component);

// The step that installs package: at the version its variable pins, or, unset, the newest that
// the repositories have. A pin below the installed version is a downgrade, refused unless
// mervanth_allow_downgrade is true.
Error installProductPackage(Context& ctx, const std::string& step, const ProductPackage& package);

}  // namespace qel::install
