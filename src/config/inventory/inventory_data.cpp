/*
 * Stores groups and hosts in vectors that keep the order of first mention, each with a map from
 * name to position for lookup. Nothing is removed or reordered, so a stored position stays valid,
 * while a reference into a vector is only good until the next group or host is added. Writes that
 * name an unknown group create it, whereas variables can be set only on a host added before. Child
 * links are checked as they are made, which keeps the groups free of loops for code that walks
 * them.
 */
#include "config/inventory/inventory_data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "util/strings.h"

namespace qel::config {
namespace {

constexpr std::string_view kPriorityVar = "ansible_group_priority";

// The integer that Python's int() makes of the value, which is how the inventory's tool reads a
// group's priority.
std::optional<long long> priorityOf(const Value& value) {
  if (const auto* b = value.as<bool>()) return *b ? 1 : 0;
  if (const auto* i = value.as<std::int64_t>()) return *i;
  if (const auto* d = value.as<double>()) {
    // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2. Infinity and NaN have no integer.
    if (std::isfinite(*d)) return static_cast<long long>(std::trunc(*d));
    return std::nullopt;
  }
  const auto* text = value.as<std::string>();
  if (text == nullptr) return std::nullopt;
  std::string_view digits = trimSpace(*text);
  // from_chars accepts a leading '-' but no '+'.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long long priority = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), priority);
  // The whole text must be one number that fits: "10" gives 10, while "10x", empty text and an
  // overflow give none.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return priority;
}

template <typename T>
void appendOnce(std::vector<T>& list, const T& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

InventoryData::InventoryData() {
  addGroup("all");
  addGroup("ungrouped");
}

bool InventoryData::hasGroup(const std::string& name) const { return groupIndex_.contains(name); }

bool InventoryData::hasHost(const std::string& name) const { return hostIndex_.contains(name); }

void InventoryData::addGroup(const std::string& name) {
  if (hasGroup(name)) return;
  groupIndex_.emplace(name, groups_.size());
  groups_.push_back(InventoryGroup{name});
}

void InventoryData::addHost(const std::string& host, const std::string& group,
                            const std::optional<InventoryVar>& port) {
  if (!hasHost(host)) {
    hostIndex_.emplace(host, hosts_.size());
    hosts_.push_back(InventoryHost{host});
    if (port) hosts_.back().vars["ansible_port"] = *port;
  }
  // A known host still joins a further group here.
  appendOnce(groupRef(group).hosts, host);
}

Error InventoryData::addChild(const std::string& parent, const std::string& child) {
  addGroup(parent);
  addGroup(child);
  // The walk looks groups up with at(), so both must have been added by now. With a over b over c,
  // adding a below c is refused because a reaches c.
  if (isAncestorOrSelf(child, parent)) {
    return Error(
        fmt::format("adding group {} as a child of {} makes a loop of groups", child, parent));
  }
  appendOnce(groupRef(parent).children, child);
  return Error();
}

Error InventoryData::setGroupVar(const std::string& group, const std::string& key,
                                 InventoryVar var) {
  InventoryGroup& target = groupRef(group);
  if (key == kPriorityVar) {
    std::optional<long long> priority = priorityOf(var.value);
    if (!priority) {
      return Error(fmt::format("{} of group {} is no integer", kPriorityVar, group));
    }
    target.priority = *priority;
    // The priority stays out of vars, so it is not merged into hosts as a group variable.
    return Error();
  }
  target.vars[key] = std::move(var);
  return Error();
}

void InventoryData::setHostVar(const std::string& host, const std::string& key, InventoryVar var) {
  // at() throws for an unknown host, so addHost must come first.
  hosts_[hostIndex_.at(host)].vars[key] = std::move(var);
}

const InventoryGroup& InventoryData::group(const std::string& name) const {
  return groups_[groupIndex_.at(name)];
}

InventoryGroup& InventoryData::groupRef(const std::string& name) {
  addGroup(name);
  return groups_[groupIndex_.at(name)];
}

// Walks down from candidate: group is below it (or is it) when some path of children reaches it.
bool InventoryData::isAncestorOrSelf(const std::string& candidate, const std::string& group) const {
  if (candidate == group) return true;
  // this-> is needed because the parameter hides the method group().
  for (const std::string& child : this->group(candidate).children) {
    if (isAncestorOrSelf(child, group)) return true;
  }
  return false;
}

}  // namespace qel::config
