#pragma once

#include <map>
#include <string>
#include <vector>

#include "config/inventory/inventory.h"
#include "config/inventory/inventory_data.h"

namespace qel::config {

// The variables of the group_vars/ and host_vars/ folders beside one inventory, by group or host
// name, each name's files already merged in the order they are read.
struct InventoryFolderVars {
  std::map<std::string, InventoryVars> groups{};
  std::map<std::string, InventoryVars> hosts{};
};

// The hosts of data with their variables merged as the inventory's own tool merges them, lowest
// first: the inventories' own variables of "all", then of the host's other groups (by depth below
// "all", then priority, then name), then the folders' variables of "all", then of those groups
// (folders in the order given, before groups), then the host's own variables in the inventories,
// then its folders' variables. Every host is in "all"; "ungrouped" holds those in no other group.
Inventory mergeInventory(const InventoryData& data,
                         const std::vector<InventoryFolderVars>& folders);

}  // namespace qel::config
