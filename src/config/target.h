#pragma once

#include <map>
#include <string>
#include <vector>

#include "config/vars.h"

namespace qel::config {

// A host of a deployment, resolved: its name under "targets" and its effective variables.
struct Target {
  std::string name;
  Vars vars;
  // Where the variables the inventory gave came from, and the inventory variables left out.
  std::map<std::string, std::string> inventoryOrigins{};
  std::vector<std::string> inventoryIgnored{};
};

}  // namespace qel::config
