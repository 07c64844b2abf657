/*
 * Checks how mergeInventory folds the variables of groups, hosts and variable folders into one set
 * per host, and how it lists the hosts of a group. The first test sets variables at thirteen
 * levels and reads from the merged origin which level won. The second pins the order of groups and
 * hosts in the result. Both build their InventoryData by hand, so no parser takes part.
 */
#include "config/inventory/inventory_merge.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "util/format.h"

namespace qel::config {
namespace {

using qel::testing::Succeeded;

// The level's text is value and origin alike, so the origin left after merging names the level
// that won.
InventoryVar var(const std::string& level) { return InventoryVar{Value(level), level}; }

// Each variable upto_N is set at every level from the lowest to level N, so the level that wins
// it shows where level N stands among the others.
TEST(InventoryMergeTest, LevelsMergeInAnsiblesOrder) {
  // Lowest level first. The index of an entry is also its case number in setAt below, so the two
  // have to change together.
  const std::vector<std::string> levels = {
      "all in the inventory",
      "parent group (depth 1) in the inventory",
      "sibling group b (depth 2, priority 1) in the inventory",
      "sibling group a (depth 2, priority 5) in the inventory",
      "child group (depth 3) in the inventory",
      "all in the first folder",
      "all in the second folder",
      "parent group in the first folder",
      "child group in the first folder",
      "parent group in the second folder",
      "the host in the inventory",
      "the host in the first folder",
      "the host in the second folder",
  };
  InventoryData data;
  // h is a direct member of child, a and b. The links that follow put a and b under parent and
  // child under b, which gives the depths 1, 2, 2 and 3 named in the levels.
  data.addHost("h", "child");
  data.addHost("h", "a");
  data.addHost("h", "b");
  ASSERT_THAT(data.addChild("parent", "a"), Succeeded());
  ASSERT_THAT(data.addChild("parent", "b"), Succeeded());
  ASSERT_THAT(data.addChild("b", "child"), Succeeded());
  // By name a comes before b, so ranking groups of equal depth by name alone would let b win. The
  // priority has to lift a above it, and is given as text here, as an INI file could hold it.
  ASSERT_THAT(data.setGroupVar("a", "ansible_group_priority", InventoryVar{Value("5")}),
              Succeeded());
  std::vector<InventoryFolderVars> folders(2);
  auto setAt = [&](std::size_t level, const std::string& key) {
    InventoryVar value = var(levels[level]);
    switch (level) {
      case 0: return data.setGroupVar("all", key, value);
      case 1: return data.setGroupVar("parent", key, value);
      case 2: return data.setGroupVar("b", key, value);
      case 3: return data.setGroupVar("a", key, value);
      case 4: return data.setGroupVar("child", key, value);
      case 5: folders[0].groups["all"][key] = value; break;
      case 6: folders[1].groups["all"][key] = value; break;
      case 7: folders[0].groups["parent"][key] = value; break;
      case 8: folders[0].groups["child"][key] = value; break;
      case 9: folders[1].groups["parent"][key] = value; break;
      case 10: data.setHostVar("h", key, value); break;
      case 11: folders[0].hosts["h"][key] = value; break;
      case 12: folders[1].hosts["h"][key] = value; break;
    }
    // Reached by the folder and host levels; the group levels return what setGroupVar reports.
    return Error();
  };
  for (std::size_t top = 0; top < levels.size(); ++top) {
    // For upto_3 the levels 0 to 3 write the same key, and the merged origin must be that of level
    // 3, group a. Were a ranked below b, level 2 would show there instead.
    for (std::size_t level = 0; level <= top; ++level) {
      ASSERT_THAT(setAt(level, "upto_" + std::to_string(top)), Succeeded());
    }
  }
  Inventory inventory = mergeInventory(data, folders);
  ASSERT_EQ(inventory.hosts.size(), 1u);
  for (std::size_t top = 0; top < levels.size(); ++top) {
    const InventoryVar& merged = inventory.hosts.front().vars.at("upto_" + std::to_string(top));
    EXPECT_EQ(merged.origin, levels[top]);
  }
  // The priority steers the merge but does not become a variable of the host.
  EXPECT_FALSE(inventory.hosts.front().vars.contains("ansible_group_priority"));
}

TEST(InventoryMergeTest, GroupsHoldTheirChildrensHostsInInventoryOrder) {
  InventoryData data;
  data.addHost("z", "leaf");
  data.addHost("a", "mid");
  data.addHost("m", "other");
  ASSERT_THAT(data.addChild("top", "mid"), Succeeded());
  ASSERT_THAT(data.addChild("mid", "leaf"), Succeeded());
  data.addGroup("empty");
  Inventory inventory = mergeInventory(data, {});
  std::vector<std::string> shown;
  // Built-in groups come first, then the others in the order they were first named, so empty is
  // last. Hosts keep the order they were added in: mid shows z before its own direct host a,
  // because z was added earlier.
  for (const auto& [group, hosts] : inventory.groups) {
    std::string line = group + ":";
    for (const std::string& host : hosts) line += " " + host;
    shown.push_back(line);
  }
  EXPECT_THAT(shown, ::testing::ElementsAre("all: z a m", "ungrouped:", "leaf: z", "mid: z a",
                                            "other: m", "top: z a", "empty:"));
}

}  // namespace
}  // namespace qel::config
