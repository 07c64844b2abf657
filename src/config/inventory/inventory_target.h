#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/inventory/inventory.h"
#include "config/vars.h"
#include "util/error.h"

namespace qel::config {

// What an inventory host gives the target of its name: the variables that pass, in this
// program's names, where each came from, and the ones left out.
struct InventoryLayer {
  Vars vars{};
  // By variable as the target has it: "hosts.ini:3 (ansible_host)".
  std::map<std::string, std::string> origins{};
  // The host's variables that do not reach the target, by name.
  std::vector<std::string> ignored{};
};

// The host's layer. Its connection variables pass in this program's names (ansible_host as
// qeli_host, ansible_become as qeli_elevate, ... booleans read as the inventory's own tool reads
// them); so do its qeli_ variables and those that passing names. Every other variable is left
// out: a group_vars/all.yml shared with other roles must not reconfigure this install unnoticed.
// A variable that passes and holds a template or a vault-encrypted value is refused, and so is a
// host that elevates other than with sudo or connects other than over ssh or locally; the errors
// name the host and the variable.
Expected<InventoryLayer> inventoryLayerOf(const InventoryHost& host,
                                          const std::set<std::string>& passing);

}  // namespace qel::config
