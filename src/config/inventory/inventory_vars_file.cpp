#include "config/inventory/inventory_vars_file.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "config/inventory/json_inventory_value.h"
#include "config/inventory/yaml_inventory_value.h"
#include "config/yaml_reader.h"

namespace qel::config {
namespace {

// The inventory's tool reads a variables file as JSON first, which types some numbers otherwise
// than YAML 1.1 does (1e3 is a number in JSON, a text in YAML 1.1).
std::optional<InventoryVars> jsonVars(std::string_view text, const std::string& file) {
  nlohmann::ordered_json json =
      nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  InventoryVars vars;
  for (const auto& [key, value] : json.items()) vars[key] = jsonInventoryVar(value, file);
  return vars;
}

}  // namespace

Expected<InventoryVars> parseInventoryVarsFile(std::string_view text, const std::string& file) {
  if (std::optional<InventoryVars> vars = jsonVars(text, file)) return std::move(*vars);
  Expected<YamlNode> root = parseYaml(text);
  if (!root) return fail(Error::wrap("inventory " + file, root.error()));
  if (Error error = expectMapping(*root, "")) return fail(Error::wrap("inventory " + file, error));
  InventoryVars vars;
  for (const auto& [key, node] : root->entries()) vars[key] = yamlInventoryVar(node, file);
  return vars;
}

}  // namespace qel::config
