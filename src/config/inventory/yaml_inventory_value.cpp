#include "config/inventory/yaml_inventory_value.h"

#include <nlohmann/json.hpp>

#include "config/inventory/vault_markers.h"
#include "config/inventory/yaml11_scalar.h"
#include "config/yaml_scalar.h"

namespace qel::config {
namespace {

constexpr std::string_view kMergeKey = "<<";

class ValueBuilder {
 public:
  explicit ValueBuilder(ScalarTyping typing) : typing_(typing) {}

  bool vaulted() const { return vaulted_; }

  Value build(const YamlNode& node) {
    switch (node.kind()) {
      case YamlNode::Kind::kNull:
        return Value();
      case YamlNode::Kind::kScalar:
        return scalar(node);
      case YamlNode::Kind::kSequence: {
        Value::List items;
        for (const YamlNode& item : node.items()) items.push_back(build(item));
        return Value(std::move(items));
      }
      case YamlNode::Kind::kMapping: {
        if (const YamlNode* marked = markedText(node)) return build(*marked);
        ValueMap map;
        for (const auto& [key, item] : node.entries()) {
          if (key != kMergeKey) map[key] = build(item);
        }
        for (const auto& [key, item] : node.entries()) {
          if (key == kMergeKey) merge(map, item);
        }
        return Value(std::move(map));
      }
    }
    return Value();
  }

 private:
  // The text of a vault or unsafe object, which only JSON writes.
  const YamlNode* markedText(const YamlNode& node) {
    if (typing_ != ScalarTyping::kJson) return nullptr;
    const auto& entries = node.entries();
    if (entries.size() != 1 || entries.front().second.kind() != YamlNode::Kind::kScalar) {
      return nullptr;
    }
    const std::string& key = entries.front().first;
    if (key == kVaultObjectKey) vaulted_ = true;
    if (key != kVaultObjectKey && key != kUnsafeObjectKey) return nullptr;
    return &entries.front().second;
  }

  Value scalar(const YamlNode& node) {
    const std::string& tag = node.tag();
    if (tag == kPlainTag) {
      return typing_ == ScalarTyping::kJson ? node.value() : resolveYaml11Scalar(node.text());
    }
    if (tag == "!vault") vaulted_ = true;
    if (tag.starts_with("tag:yaml.org,2002:") && tag != "tag:yaml.org,2002:str") {
      return node.value();
    }
    return Value(node.text());
  }

  // The entries of a merged mapping (or of each of a list of them, the first one winning) that
  // the mapping does not have itself.
  void merge(ValueMap& map, const YamlNode& merged) {
    if (merged.kind() == YamlNode::Kind::kSequence) {
      for (const YamlNode& item : merged.items()) merge(map, item);
      return;
    }
    Value value = build(merged);
    if (const auto* entries = value.as<ValueMap>()) {
      for (const auto& [key, item] : *entries) map.emplace(key, item);
    }
  }

  ScalarTyping typing_;
  bool vaulted_ = false;
};

}  // namespace

ScalarTyping scalarTypingOf(std::string_view text) {
  return nlohmann::json::accept(text) ? ScalarTyping::kJson : ScalarTyping::kYaml11;
}

InventoryVar yamlInventoryVar(const YamlNode& node, std::string origin, ScalarTyping typing) {
  ValueBuilder builder(typing);
  Value value = builder.build(node);
  return InventoryVar{std::move(value), std::move(origin), builder.vaulted()};
}

}  // namespace qel::config
