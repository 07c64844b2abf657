#include "config/inventory/inventory_target.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "util/format.h"
#include "util/strings.h"

namespace qel::config {
namespace {

// The inventory's connection variables and this program's names for them. Where two spell the
// same setting, the later one wins, as the inventory's own tool takes them.
struct Mapped {
  std::string_view from;
  std::string_view to;
};
constexpr std::array<Mapped, 18> kMapped = {{
    {"ansible_host", "qeli_host"},
    {"ansible_ssh_host", "qeli_host"},
    {"ansible_port", "qeli_port"},
    {"ansible_user", "qeli_user"},
    {"ansible_ssh_user", "qeli_user"},
    {"ansible_private_key_file", "qeli_ssh_private_key_file"},
    {"ansible_ssh_private_key_file", "qeli_ssh_private_key_file"},
    {"ansible_ssh_common_args", "qeli_ssh_common_args"},
    {"ansible_ssh_extra_args", "qeli_ssh_extra_args"},
    {"ansible_ssh_args", "qeli_ssh_args"},
    {"ansible_ssh_executable", "qeli_ssh_executable"},
    {"ansible_password", "qeli_password"},
    {"ansible_ssh_pass", "qeli_password"},
    {"ansible_become", "qeli_elevate"},
    {"ansible_become_user", "qeli_run_as_user"},
    {"ansible_become_password", "qeli_elevate_password"},
    {"ansible_become_pass", "qeli_elevate_password"},
    {"ansible_connection", "qeli_connection"},
}};

// Read but not passed: they only decide whether the host can be reached as this program reaches
// hosts.
constexpr std::string_view kBecomeMethod = "ansible_become_method";

const Mapped* mappingOf(std::string_view name) {
  auto found = std::ranges::find(kMapped, name, &Mapped::from);
  return found == kMapped.end() ? nullptr : &*found;
}

// A boolean as the inventory's own tool reads one that is not strict: true for its words of yes,
// false for anything else.
bool inventoryBoolean(const Value& value) {
  if (const bool* flag = value.as<bool>()) return *flag;
  if (const auto* number = value.as<std::int64_t>()) return *number == 1;
  if (const auto* number = value.as<std::uint64_t>()) return *number == 1;
  if (const auto* number = value.as<double>()) return *number == 1.0;
  const auto* text = value.as<std::string>();
  if (text == nullptr) return false;
  const std::string word = toLower(trimSpace(*text));
  return word == "y" || word == "yes" || word == "on" || word == "1" || word == "true" ||
         word == "t" || word == "1.0";
}

bool holdsTemplate(const Value& value) {
  const auto* text = value.as<std::string>();
  return text != nullptr && (contains(*text, "{{") || contains(*text, "{%"));
}

std::string hostError(const InventoryHost& host, const std::string& variable,
                      const InventoryVar& var, std::string_view fault) {
  return fmt::format("inventory host {}: {} ({}) {}", quote(host.name), variable, var.origin,
                     fault);
}

// The connection the host asks for in this program's words; none when it is one this program
// cannot make.
std::optional<std::string> connectionOf(const Value& value) {
  const std::string connection = formatValue(value);
  if (connection == "local") return connection;
  if (connection == "ssh" || connection == "smart") return std::string("ssh");
  return std::nullopt;
}

}  // namespace

Expected<InventoryLayer> inventoryLayerOf(const InventoryHost& host,
                                          const std::set<std::string>& passing) {
  InventoryLayer layer;
  // The mapped names in the table's order, so that the later spelling wins.
  std::vector<std::pair<const Mapped*, const InventoryVar*>> mapped;
  for (const auto& [name, var] : host.vars) {
    const Mapped* mapping = mappingOf(name);
    const bool passes = mapping != nullptr || name.starts_with("qeli_") || passing.contains(name);
    if (!passes) {
      if (name != kBecomeMethod) layer.ignored.push_back(name);
      continue;
    }
    if (var.vaulted) {
      return fail(Error(hostError(host, name, var, "is vault-encrypted, which nothing here reads")));
    }
    if (holdsTemplate(var.value)) {
      return fail(Error(hostError(host, name, var,
                                  "holds a template, which nothing here evaluates: give the value "
                                  "itself in the deployment file")));
    }
    if (mapping != nullptr) {
      mapped.emplace_back(mapping, &var);
      continue;
    }
    layer.vars.set(name, var.value);
    layer.origins[name] = var.origin;
  }
  std::ranges::sort(mapped, {}, [](const auto& entry) { return entry.first - kMapped.data(); });
  for (const auto& [mapping, var] : mapped) {
    const std::string to(mapping->to);
    Value value = var->value;
    if (to == "qeli_elevate") value = inventoryBoolean(value);
    if (to == "qeli_connection") {
      std::optional<std::string> connection = connectionOf(value);
      if (!connection) {
        return fail(Error(hostError(host, std::string(mapping->from), *var,
                                    fmt::format("is {}; only ssh and local connections are made "
                                                "here",
                                                quote(formatValue(value))))));
      }
      value = *connection;
    }
    layer.vars.set(to, std::move(value));
    layer.origins[to] = fmt::format("{} ({})", var->origin, mapping->from);
  }
  if (auto method = host.vars.find(std::string(kBecomeMethod));
      method != host.vars.end() && layer.vars.boolean("qeli_elevate") &&
      formatValue(method->second.value) != "sudo") {
    return fail(Error(hostError(
        host, std::string(kBecomeMethod), method->second,
        fmt::format("is {}; hosts are elevated here with sudo only",
                    quote(formatValue(method->second.value))))));
  }
  return layer;
}

}  // namespace qel::config
