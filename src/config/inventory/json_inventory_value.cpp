#include "config/inventory/json_inventory_value.h"

#include <cstdint>

#include "config/inventory/vault_markers.h"

namespace qel::config {
namespace {

using Json = nlohmann::ordered_json;

class JsonValueBuilder {
 public:
  bool vaulted() const { return vaulted_; }

  Value build(const Json& json) {
    switch (json.type()) {
      case Json::value_t::boolean:
        return Value(json.get<bool>());
      case Json::value_t::number_integer:
        return Value(json.get<std::int64_t>());
      case Json::value_t::number_unsigned:
        return Value(json.get<std::uint64_t>());
      case Json::value_t::number_float:
        return Value(json.get<double>());
      case Json::value_t::string:
        return Value(json.get<std::string>());
      case Json::value_t::array: {
        Value::List items;
        for (const Json& item : json) items.push_back(build(item));
        return Value(std::move(items));
      }
      case Json::value_t::object:
        return object(json);
      default:
        return Value();
    }
  }

 private:
  Value object(const Json& json) {
    if (json.size() == 1 && json.begin()->is_string()) {
      const std::string& key = json.begin().key();
      if (key == kVaultObjectKey) vaulted_ = true;
      if (key == kVaultObjectKey || key == kUnsafeObjectKey) return build(*json.begin());
    }
    ValueMap map;
    for (const auto& [key, item] : json.items()) map[key] = build(item);
    return Value(std::move(map));
  }

  bool vaulted_ = false;
};

}  // namespace

InventoryVar jsonInventoryVar(const Json& json, std::string origin) {
  JsonValueBuilder builder;
  Value value = builder.build(json);
  return InventoryVar{std::move(value), std::move(origin), builder.vaulted()};
}

}  // namespace qel::config
