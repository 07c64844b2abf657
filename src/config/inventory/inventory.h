#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "util/value.h"

namespace qel::config {

// A variable of an inventory host, with where its value came from ("hosts.ini:12",
// "group_vars/nodes.yml", "host_vars/node1/net.yml", "inventory script ./cmdb.py"), for -debug.
struct InventoryVar {
  Value value{};
  std::string origin{};
  // The value is vault-encrypted (a "!vault" tag, an "__ansible_vault" object): value holds the
  // encrypted text, which nothing here can read.
  bool vaulted = false;
};

// A host of an Ansible inventory with its variables merged as the inventory's own tool merges
// them: the group "all", then parent groups before their children, siblings by name, then the
// host's own variables; group_vars/ and host_vars/ beside the inventory over the inventory's own.
// As in that tool, group_vars/ of any group (of "all" too) comes after the inventory's own
// variables of every group, so a parent's group_vars/ file wins over its child's [child:vars]
// (inventory_merge.h has the whole order).
struct InventoryHost {
  std::string name{};
  std::map<std::string, InventoryVar> vars{};
};

// The hosts and groups of one or more inventories, read as the inventory's own tool reads them.
struct Inventory {
  // Every host once, in the order the inventories first name them.
  std::vector<InventoryHost> hosts{};
  // Every group ("all" and "ungrouped" first, then the others in the order the inventories name
  // them, empty ones too) with every host in it, directly or through its children, each once, in
  // the order of hosts. "ungrouped" holds the hosts in no other group.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups{};
  // The SHA-256 (64 hex digits) of everything the inventory was read from: each file's path and
  // bytes (the inventory, group_vars/, host_vars/), a script's path and output.
  std::string sha256{};
};

}  // namespace qel::config
