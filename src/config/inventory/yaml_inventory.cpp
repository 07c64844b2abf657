#include "config/inventory/yaml_inventory.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/inventory/host_pattern.h"
#include "config/inventory/yaml_inventory_value.h"
#include "config/yaml_reader.h"

namespace qel::config {
namespace {

using Entries = std::vector<std::pair<std::string, YamlNode>>;

bool isMappingOrNull(const YamlNode& node) {
  return node.kind() == YamlNode::Kind::kMapping || node.kind() == YamlNode::Kind::kNull;
}

class YamlInventoryReader {
 public:
  YamlInventoryReader(const std::string& file, ScalarTyping typing, InventoryData& data)
      : file_(file), typing_(typing), data_(data) {}

  Error read(const YamlNode& root) {
    if (root.kind() == YamlNode::Kind::kNull) return Error();
    if (root.kind() != YamlNode::Kind::kMapping) {
      return Error(fmt::format("inventory {}: the top level is no mapping of groups", file_));
    }
    for (const auto& [name, node] : root.entries()) {
      if (name == "plugin") {
        return Error(
            fmt::format("inventory {}: configures an inventory plugin, which is not read "
                        "here",
                        file_));
      }
    }
    for (const auto& [name, node] : root.entries()) {
      if (Error error = readGroup(name, node, name)) return error;
    }
    return Error();
  }

 private:
  Error readGroup(const std::string& group, const YamlNode& node, const std::string& path) {
    if (!isMappingOrNull(node)) return Error();
    data_.addGroup(group);
    for (const auto& [key, section] : node.entries()) {
      std::string sectionPath = path + "." + key;
      bool known = key == "vars" || key == "children" || key == "hosts";
      if (!known) continue;
      if (section.kind() != YamlNode::Kind::kScalar && !isMappingOrNull(section)) {
        return at(sectionPath, "is neither a mapping nor a name");
      }
      Entries entries = section.kind() == YamlNode::Kind::kScalar
                            ? Entries{{section.text(), YamlNode()}}
                            : section.entries();
      for (const auto& [name, item] : entries) {
        std::string itemPath = sectionPath + "." + name;
        Error error = key == "vars"       ? readGroupVar(group, name, item, itemPath)
                      : key == "children" ? readChild(group, name, item, itemPath)
                                          : readHosts(group, name, item, itemPath);
        if (error) return error;
      }
    }
    return Error();
  }

  Error readGroupVar(const std::string& group, const std::string& key, const YamlNode& node,
                     const std::string& path) {
    if (Error error =
            data_.setGroupVar(group, key, yamlInventoryVar(node, origin(node), typing_))) {
      return at(path, error.message());
    }
    return Error();
  }

  Error readChild(const std::string& group, const std::string& child, const YamlNode& node,
                  const std::string& path) {
    if (Error error = readGroup(child, node, path)) return error;
    if (Error error = data_.addChild(group, child)) return at(path, error.message());
    return Error();
  }

  Error readHosts(const std::string& group, const std::string& entry, const YamlNode& node,
                  const std::string& path) {
    Expected<HostPattern> pattern = expandHostPattern(entry);
    if (!pattern) return at(path, pattern.error().message());
    if (!isMappingOrNull(node)) return at(path, "the host's variables are no mapping");
    std::optional<InventoryVar> port;
    if (pattern->port) port = InventoryVar{Value(*pattern->port), origin(node)};
    for (const std::string& host : pattern->hosts) {
      data_.addHost(host, group, port);
      for (const auto& [key, value] : node.entries()) {
        data_.setHostVar(host, key, yamlInventoryVar(value, origin(value), typing_));
      }
    }
    return Error();
  }

  std::string origin(const YamlNode& node) const {
    int line = node.mark().line;
    return line > 0 ? fmt::format("{}:{}", file_, line) : file_;
  }

  Error at(const std::string& path, std::string_view what) const {
    return Error(fmt::format("inventory {}: {}: {}", file_, path, what));
  }

  const std::string& file_;
  ScalarTyping typing_;
  InventoryData& data_;
};

}  // namespace

Error parseYamlInventory(std::string_view text, const std::string& file, InventoryData& data) {
  Expected<YamlNode> root = parseYaml(text);
  if (!root) return Error::wrap("inventory " + file, root.error());
  return YamlInventoryReader(file, scalarTypingOf(text), data).read(*root);
}

}  // namespace qel::config
