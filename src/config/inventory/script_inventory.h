#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/inventory/inventory_data.h"
#include "util/error.h"

namespace qel::config {

// What an inventory script's --list left to ask: the hosts it named, when it gave no
// "_meta.hostvars" and each host's variables come from --host NAME instead.
struct ScriptInventory {
  std::vector<std::string> hostsToAsk{};
};

// Reads what an inventory script printed for --list into data, as the inventory's own tool reads
// it: a JSON object of groups, each a list of hosts, or an object with "hosts", "vars" and
// "children", or (with none of those) the variables of a host named like the group; and
// "_meta.hostvars", whose entries for hosts the groups do not name are left out. Vault and unsafe
// objects (vault_markers.h) are read back. script names the script in origins and errors
// ("inventory script ./cmdb.py printed ...").
Expected<ScriptInventory> parseScriptInventory(std::string_view json, const std::string& script,
                                               InventoryData& data);

// Reads what an inventory script printed for --host NAME: a JSON object of host's variables.
Error parseScriptHostVars(std::string_view json, const std::string& script, const std::string& host,
                          InventoryData& data);

}  // namespace qel::config
