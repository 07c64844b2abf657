#pragma once

#include <string>
#include <string_view>

#include "config/inventory/inventory_data.h"
#include "util/error.h"

namespace qel::config {

// The variables of a group_vars/ or host_vars/ file: a JSON or YAML mapping of names to values
// typed as the inventory's own tool types them (yaml_inventory_value.h), or nothing in an empty
// file. Each variable comes from file; errors read "inventory FILE: ...".
Expected<InventoryVars> parseInventoryVarsFile(std::string_view text, const std::string& file);

}  // namespace qel::config
