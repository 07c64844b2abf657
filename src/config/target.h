#pragma once

#include <string>

#include "config/vars.h"

namespace qel::config {

// A host of a deployment, resolved: its name under "targets" and its effective variables.
struct Target {
  std::string name;
  Vars vars;
};

}  // namespace qel::config
