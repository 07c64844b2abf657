#pragma once

#include <string>
#include <string_view>

#include "config/inventory/inventory_data.h"
#include "util/error.h"

namespace qel::config {

// Reads an INI inventory into data as the inventory's own tool reads one: [group], [group:children]
// and [group:vars] sections (hosts before any section are "ungrouped"), host lines split like a
// shell's words with key=value variables, "#" and ";" comment lines, host:port and ranges
// (host_pattern.h). Values, inline or in [group:vars], are Python literals where they spell one
// (python_literal.h); a [group:vars] value is the rest of its line, not split into words. A group
// named in [group:children] or [group:vars] must be declared by a section somewhere in the file,
// or known from an earlier inventory. Variables come from "FILE:LINE"; errors read
// "inventory FILE:LINE: ...".
Error parseIniInventory(std::string_view text, const std::string& file, InventoryData& data);

}  // namespace qel::config
