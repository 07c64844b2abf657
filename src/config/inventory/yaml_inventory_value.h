#pragma once

#include <string>
#include <string_view>

#include "config/inventory/inventory.h"
#include "config/yaml_reader.h"

namespace qel::config {

// How plain scalars are typed. The inventory's own tool reads a file as JSON first and as YAML 1.1
// only when that fails, and JSON types some numbers otherwise (1e3 is a number in JSON, a text in
// YAML 1.1); the YAML reader's own core schema types JSON's scalars as JSON does.
enum class ScalarTyping { kYaml11, kJson };

// The typing of the file with text: JSON when the whole text is JSON.
ScalarTyping scalarTypingOf(std::string_view text);

// The variable a YAML node holds, as the inventory's own tool loads it: plain scalars by typing
// (yaml11_scalar.h for YAML 1.1), quoted ones and "!unsafe" as texts, other explicit tags by the
// reader's own resolution, "<<" merge keys merged. A "!vault" scalar, or in JSON a vault object
// (vault_markers.h), anywhere in it makes it vaulted, its encrypted text kept in its place; in
// JSON an unsafe object is its text.
InventoryVar yamlInventoryVar(const YamlNode& node, std::string origin, ScalarTyping typing);

}  // namespace qel::config
