#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/inventory/inventory.h"
#include "config/inventory/inventory_target.h"
#include "config/target.h"
#include "config/vars.h"
#include "util/error.h"

namespace qel::config {

// One entry of "targets", or a host of the inventory: a host's own variables in the file, the
// connection variables among them, and what the inventory gives it.
struct TargetSpec {
  Vars vars;
  InventoryLayer inventory{};
};

// One entry of a deployment's "components", written either as the bare name ("- server") or as a
// mapping with "name" and "settings_file".
struct ComponentSpec {
  std::string name;
  // Relative to the deployment file's directory unless absolute; empty when not given.
  std::string settingsFile;
};

// A number of targets as the deployment file writes it: a whole number, or a percentage of the
// targets the run selected ("5%").
struct TargetCount {
  std::uint64_t value = 0;
  bool percent = false;
  // As the file writes it: 2, or 5%.
  std::string written{};

  // The number of targets it comes to among selected, a percentage rounded down.
  std::size_t of(std::size_t selected) const;
};

struct Deployment {
  // The targets the file names, then the hosts of its groups that it does not, each once.
  std::vector<std::string> targets;
  // The inventory groups the file names.
  std::vector<std::string> groups{};
  std::vector<ComponentSpec> components;
  // How many of the targets may run at once; 1 when not given.
  std::size_t parallel = 1;
  // How many of the selected targets may fail before no more start; none when not given.
  std::optional<TargetCount> maxFailures{};
  // The sizes of the groups the selected targets run in one after another; none when not given.
  std::vector<TargetCount> batches{};

  // How many of selected targets may fail with the others going on: max_failures, a percentage
  // rounded down; 0 when not given, so that the first failure ends the deployment.
  std::size_t failureBudget(std::size_t selected) const;
  // The sizes of the batches that selected targets run in: each percentage rounded down but at
  // least 1, the last size repeated until every target had its turn. One batch of all of them when
  // batches is not given.
  std::vector<std::size_t> batchSizes(std::size_t selected) const;
  // Whether a failed target leaves the others running: max_failures or batches is given.
  bool budgeted() const { return maxFailures || !batches.empty(); }
};

// The deployment file. Keys it does not know are ignored.
struct Config {
  Vars vars;
  std::map<std::string, TargetSpec> targets;
  std::vector<Deployment> deployments;
  // The inventories the file names, as written.
  std::vector<std::string> inventoryPaths{};
  // The inventory variables beyond the connection ones that reach the targets.
  std::set<std::string> inventoryVars{};
  // The inventory's groups with their hosts, in inventory order.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups{};
  // Of what the inventories were read from; empty without one.
  std::string inventorySHA256{};

  // Checks that there are targets and none has an empty name, and decodes the Base64-marked values
  // of the file-level and target variables in place.
  Error validateTargets();
  // The named targets in the given order, duplicates included, each with the file-level variables
  // overridden by what the inventory gives it, then by its own (null values too).
  Expected<std::vector<Target>> targetsFor(const std::vector<std::string>& names) const;
};

// Reads the inventories that the deployment file names (as written there), and any more the run
// was given.
using InventoryLoader = std::function<Expected<Inventory>(const std::vector<std::string>& paths)>;

// Decodes and validates the text of a deployment file: the inventories (through loadInventories,
// when given) and targets first, then every deployment, in file order, for targets and groups that
// exist, supported components, a whole number of at least 1 as its parallel, and the counts of
// max_failures and batches.
Expected<Config> parse(std::string_view data, const InventoryLoader& loadInventories = nullptr);

}  // namespace qel::config
