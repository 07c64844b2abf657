#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "config/inventory/inventory.h"

namespace qel::config {

// The variable a JSON value holds, as the inventory's own tool reads it: a vault object
// (vault_markers.h) anywhere in it makes it vaulted, its encrypted text kept in its place; an
// unsafe object is its text.
InventoryVar jsonInventoryVar(const nlohmann::ordered_json& json, std::string origin);

}  // namespace qel::config
