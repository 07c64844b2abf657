#pragma once

#include <string>
#include <string_view>

#include "config/inventory/inventory_data.h"
#include "util/error.h"

namespace qel::config {

// Reads a YAML inventory into data as the inventory's own tool reads one: the top level maps group
// names ("all" among them) to groups, each with "hosts" (host entries as host_pattern.h expands
// them, to their variables), "vars" and "children" (groups again, to any depth); a section given as
// one name stands for that name alone. A host listed in several groups is one host. What the
// tool skips with a warning (a group that is no mapping, other keys) is skipped. Variables come
// from "FILE:LINE"; errors read "inventory FILE: <key path>: ..." ("all.children.nodes.hosts").
Error parseYamlInventory(std::string_view text, const std::string& file, InventoryData& data);

}  // namespace qel::config
