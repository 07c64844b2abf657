#pragma once

#include <string>

#include "config/inventory/inventory.h"
#include "config/yaml_reader.h"

namespace qel::config {

// The variable a YAML node holds, as the inventory's own tool loads it: plain scalars by YAML 1.1
// (yaml11_scalar.h), quoted ones and "!unsafe" as texts, other explicit tags by the reader's own
// resolution, "<<" merge keys merged. A "!vault" scalar or a vault object (vault_markers.h)
// anywhere in it makes it vaulted, its encrypted text kept in its place; an unsafe object is its
// text.
InventoryVar yamlInventoryVar(const YamlNode& node, std::string origin);

}  // namespace qel::config
