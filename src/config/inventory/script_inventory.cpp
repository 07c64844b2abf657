#include "config/inventory/script_inventory.h"

#include <set>

#include <fmt/format.h>

#include "config/inventory/json_inventory_value.h"

namespace qel::config {
namespace {

using Json = nlohmann::ordered_json;

Expected<Json> parseObject(std::string_view text, const std::string& script,
                           std::string_view option) {
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::parse_error& error) {
    // The exception's own message quotes what it read last, which may be a secret.
    return fail(
        Error(fmt::format("inventory script {} printed no JSON for {}: syntax error at "
                          "byte {}",
                          script, option, error.byte)));
  }
  if (!json.is_object()) {
    return fail(Error(
        fmt::format("inventory script {} printed JSON for {} that is no object", script, option)));
  }
  return json;
}

class ScriptReader {
 public:
  ScriptReader(const std::string& script, InventoryData& data)
      : script_(script), origin_("inventory script " + script), data_(data) {}

  Expected<ScriptInventory> read(const Json& json) {
    const Json* meta = nullptr;
    std::vector<std::string> hosts;
    std::set<std::string> named;
    for (const auto& [group, item] : json.items()) {
      if (group == "_meta") {
        if (item.is_object() && item.contains("hostvars")) meta = &item["hostvars"];
        continue;
      }
      if (Error error = readGroup(group, item, hosts, named)) return fail(error);
    }
    if (meta == nullptr) return ScriptInventory{hosts};
    if (!meta->is_object()) return fail(bad("_meta", "hostvars is no object"));
    for (const std::string& host : hosts) {
      auto vars = meta->find(host);
      if (vars == meta->end()) continue;
      if (Error error = setHostVars(host, *vars)) return fail(error);
    }
    return ScriptInventory{};
  }

  Error setHostVars(const std::string& host, const Json& vars) {
    if (!vars.is_object()) return bad(host, "the host's variables are no object");
    for (const auto& [key, value] : vars.items())
      data_.setHostVar(host, key, jsonInventoryVar(value, origin_));
    return Error();
  }

 private:
  Error readGroup(const std::string& group, const Json& item, std::vector<std::string>& hosts,
                  std::set<std::string>& named) {
    data_.addGroup(group);
    Json body = item;
    if (!body.is_object()) {
      body = Json{{"hosts", item}};
    } else if (!body.contains("hosts") && !body.contains("vars") && !body.contains("children")) {
      body = Json{{"hosts", Json::array({group})}, {"vars", item}};
    }
    if (auto list = body.find("hosts"); list != body.end()) {
      if (!list->is_array()) return bad(group, "hosts is no list");
      for (const Json& host : *list) {
        if (!host.is_string()) return bad(group, "a host name is no text");
        std::string name = host.get<std::string>();
        data_.addHost(name, group);
        if (named.insert(name).second) hosts.push_back(name);
      }
    }
    if (auto vars = body.find("vars"); vars != body.end()) {
      if (!vars->is_object()) return bad(group, "vars is no object");
      for (const auto& [key, value] : vars->items()) {
        if (Error error = data_.setGroupVar(group, key, jsonInventoryVar(value, origin_))) {
          return bad(group, error.message());
        }
      }
    }
    if (auto children = body.find("children"); children != body.end()) {
      if (!children->is_array()) return bad(group, "children is no list");
      for (const Json& child : *children) {
        if (!child.is_string()) return bad(group, "a child group's name is no text");
        if (Error error = data_.addChild(group, child.get<std::string>())) {
          return bad(group, error.message());
        }
      }
    }
    return Error();
  }

  Error bad(const std::string& entry, std::string_view what) const {
    return Error(fmt::format("inventory script {} printed {}: {}", script_, entry, what));
  }

  const std::string& script_;
  std::string origin_;
  InventoryData& data_;
};

}  // namespace

Expected<ScriptInventory> parseScriptInventory(std::string_view json, const std::string& script,
                                               InventoryData& data) {
  Expected<Json> parsed = parseObject(json, script, "--list");
  if (!parsed) return fail(parsed.error());
  return ScriptReader(script, data).read(*parsed);
}

Error parseScriptHostVars(std::string_view json, const std::string& script, const std::string& host,
                          InventoryData& data) {
  Expected<Json> parsed = parseObject(json, script, "--host " + host);
  if (!parsed) return parsed.error();
  return ScriptReader(script, data).setHostVars(host, *parsed);
}

}  // namespace qel::config
