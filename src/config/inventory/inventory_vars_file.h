#pragma once

#include <string>
#include <string_view>

#include "config/inventory/inventory_data.h"
#include "util/error.h"

namespace qel::config {

// The variables of a group_vars/ or host_vars/ file: a JSON object (json_inventory_value.h) or
// else a YAML mapping (yaml_inventory_value.h) of names to values, as the inventory's own tool
// tries them, or nothing in an empty file. Each variable comes from file; errors read "inventory
// FILE: ...".
Expected<InventoryVars> parseInventoryVarsFile(std::string_view text, const std::string& file);

}  // namespace qel::config
