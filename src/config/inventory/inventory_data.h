#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/inventory/inventory.h"
#include "util/error.h"

namespace qel::config {

using InventoryVars = std::map<std::string, InventoryVar>;

// A group as the inventories declare it, before its variables are merged into its hosts.
struct InventoryGroup {
  std::string name{};
  InventoryVars vars{};
  std::vector<std::string> children{};
  // The hosts listed in the group itself.
  std::vector<std::string> hosts{};
  // ansible_group_priority: among groups of one depth, a higher one is merged later.
  long long priority = 1;
};

// The groups and hosts that one or more inventories declare, in the order they first name them,
// each with its own variables only. Every parser of an inventory format adds to one of these, so
// that several inventories make one, a later one's values over an earlier's.
class InventoryData {
 public:
  // Holds the groups "all" and "ungrouped" from the start, as the inventory's own tool does.
  InventoryData();

  bool hasGroup(const std::string& name) const;
  bool hasHost(const std::string& name) const;
  void addGroup(const std::string& name);
  // Adds the host (and the group) when new. port becomes the host's ansible_port only when the
  // host is new: a later "host:port" of a known host changes nothing, as in the inventory's tool.
  void addHost(const std::string& host, const std::string& group,
               const std::optional<InventoryVar>& port = std::nullopt);
  // Fails when child is parent or one of its ancestors.
  Error addChild(const std::string& parent, const std::string& child);
  // ansible_group_priority sets the group's priority rather than a variable; it fails when it is
  // no integer.
  Error setGroupVar(const std::string& group, const std::string& key, InventoryVar var);
  void setHostVar(const std::string& host, const std::string& key, InventoryVar var);

  const std::vector<InventoryGroup>& groups() const { return groups_; }
  const std::vector<InventoryHost>& hosts() const { return hosts_; }
  const InventoryGroup& group(const std::string& name) const;

 private:
  InventoryGroup& groupRef(const std::string& name);
  bool isAncestorOrSelf(const std::string& candidate, const std::string& group) const;

  std::vector<InventoryGroup> groups_;
  std::map<std::string, std::size_t> groupIndex_;
  std::vector<InventoryHost> hosts_;
  std::map<std::string, std::size_t> hostIndex_;
};

}  // namespace qel::config
