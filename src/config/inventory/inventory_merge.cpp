/*
 * Computes the final variables of each host and the full host list of each group from a filled
 * InventoryData. It first works out how deep the groups sit and which of them hold each host, then
 * sorts a host's groups and copies variable maps over one another, so the order of the copies
 * alone decides which value wins. The memberships found for the hosts also serve the group lists
 * at the end. data is only read, so pointers into it stay good throughout, and sha256 is left
 * empty.
 */
#include "config/inventory/inventory_merge.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace qel::config {
namespace {

constexpr std::string_view kAll = "all";
constexpr std::string_view kUngrouped = "ungrouped";

// How far below "all" each group sits: the longest chain of parents, a group without any
// sitting right under "all".
std::map<std::string, int> depths(const InventoryData& data) {
  std::map<std::string, int> depth;
  for (const InventoryGroup& group : data.groups()) depth[group.name] = group.name == kAll ? 0 : 1;
  // Children never form a loop (InventoryData refuses one), so pushing depths down settles within
  // as many rounds as there are groups.
  for (bool changed = true; changed;) {
    changed = false;
    for (const InventoryGroup& group : data.groups()) {
      for (const std::string& child : group.children) {
        // Only ever raises a depth, so the longest chain wins: with a over b and c, and b over c,
        // c is first set to 2 and then to 3.
        if (depth[child] < depth[group.name] + 1) {
          depth[child] = depth[group.name] + 1;
          changed = true;
        }
      }
    }
  }
  return depth;
}

// The groups each host is in, directly or through children, "all" left out.
std::map<std::string, std::set<std::string>> memberships(const InventoryData& data) {
  std::map<std::string, std::set<std::string>> direct;
  for (const InventoryGroup& group : data.groups()) {
    // Skipped so that a host listed only under "all" still counts as ungrouped below.
    if (group.name == kAll) continue;
    for (const std::string& host : group.hosts) direct[host].insert(group.name);
  }
  // A host listed under "ungrouped" that some other group holds is not ungrouped.
  for (auto& [host, groups] : direct) {
    if (groups.size() > 1) groups.erase(std::string(kUngrouped));
  }
  // The child links turned round, so that the walk below can climb from a group to its parents.
  std::map<std::string, std::set<std::string>> parents;
  for (const InventoryGroup& group : data.groups()) {
    for (const std::string& child : group.children) parents[child].insert(group.name);
  }
  std::map<std::string, std::set<std::string>> all;
  for (const InventoryHost& host : data.hosts()) {
    std::set<std::string>& groups = all[host.name];
    std::vector<std::string> pending(direct[host.name].begin(), direct[host.name].end());
    if (pending.empty()) pending.emplace_back(kUngrouped);
    while (!pending.empty()) {
      std::string group = std::move(pending.back());
      pending.pop_back();
      // insert fails for a group already seen, so one reached through two parents is climbed from
      // only once.
      if (group == kAll || !groups.insert(group).second) continue;
      for (const std::string& parent : parents[group]) pending.push_back(parent);
    }
  }
  return all;
}

// Replaces a whole variable, origin and vaulted flag included; values are not merged into each
// other, and the later call wins.
void combine(InventoryVars& into, const InventoryVars& vars) {
  for (const auto& [key, var] : vars) into[key] = var;
}

template <typename Map>
const InventoryVars* find(const Map& map, const std::string& name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

Inventory mergeInventory(const InventoryData& data,
                         const std::vector<InventoryFolderVars>& folders) {
  std::map<std::string, int> depth = depths(data);
  std::map<std::string, std::set<std::string>> groupsOf = memberships(data);
  const std::string all(kAll);

  Inventory inventory;
  for (const InventoryHost& host : data.hosts()) {
    std::vector<const InventoryGroup*> groups;
    for (const std::string& name : groupsOf[host.name]) groups.push_back(&data.group(name));
    // Depth counts before priority: a group at depth 2 with priority 1 still comes after, and so
    // overrides, one at depth 1 with priority 10. Names are unique, so no two groups tie.
    std::sort(groups.begin(), groups.end(), [&depth](const auto* a, const auto* b) {
      return std::tie(depth[a->name], a->priority, a->name) <
             std::tie(depth[b->name], b->priority, b->name);
    });

    InventoryHost merged{host.name};
    combine(merged.vars, data.group(all).vars);
    for (const InventoryGroup* group : groups) combine(merged.vars, group->vars);
    for (const InventoryFolderVars& folder : folders) {
      if (const InventoryVars* vars = find(folder.groups, all)) combine(merged.vars, *vars);
    }
    // Folders form the outer loop, so a parent group's value in the second folder wins over its
    // child's value in the first.
    for (const InventoryFolderVars& folder : folders) {
      for (const InventoryGroup* group : groups) {
        if (const InventoryVars* vars = find(folder.groups, group->name)) {
          combine(merged.vars, *vars);
        }
      }
    }
    combine(merged.vars, host.vars);
    for (const InventoryFolderVars& folder : folders) {
      if (const InventoryVars* vars = find(folder.hosts, host.name)) combine(merged.vars, *vars);
    }
    inventory.hosts.push_back(std::move(merged));
  }

  for (const InventoryGroup& group : data.groups()) {
    std::vector<std::string> hosts;
    for (const InventoryHost& host : data.hosts()) {
      // memberships leaves "all" out, so it has to be matched by name. Going through data.hosts()
      // lists each host once and in inventory order.
      bool member = group.name == kAll || groupsOf[host.name].contains(group.name);
      if (member) hosts.push_back(host.name);
    }
    inventory.groups.emplace_back(group.name, std::move(hosts));
  }
  return inventory;
}

}  // namespace qel::config
