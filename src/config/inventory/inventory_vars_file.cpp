#include "config/inventory/inventory_vars_file.h"

#include "config/inventory/yaml_inventory_value.h"
#include "config/yaml_reader.h"

namespace qel::config {

Expected<InventoryVars> parseInventoryVarsFile(std::string_view text, const std::string& file) {
  Expected<YamlNode> root = parseYaml(text);
  if (!root) return fail(Error::wrap("inventory " + file, root.error()));
  if (Error error = expectMapping(*root, "")) return fail(Error::wrap("inventory " + file, error));
  ScalarTyping typing = scalarTypingOf(text);
  InventoryVars vars;
  for (const auto& [key, node] : root->entries()) {
    vars[key] = yamlInventoryVar(node, file, typing);
  }
  return vars;
}

}  // namespace qel::config
