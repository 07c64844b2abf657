#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/target.h"
#include "config/vars.h"
#include "util/error.h"
#include "util/value.h"

namespace qel::config {

// One entry of "targets": a host's own variables, the connection variables among them.
struct TargetSpec {
  Vars vars;
};

// One entry of a deployment's "components", written either as the bare name ("- server") or as a
// mapping with "name" and "settings_file".
struct ComponentSpec {
  std::string name;
  // Relative to the deployment file's directory unless absolute; empty when not given.
  std::string settingsFile;
};

struct Deployment {
  std::vector<std::string> targets;
  std::vector<ComponentSpec> components;
  // How many of the targets may run at once, as written; null when not given.
  Value parallel;
  // How many of the targets may fail before no more start, and the sizes of the groups the targets
  // run in one after another: whole numbers or percentages of the targets the run selected ("5%"),
  // as written; null when not given.
  Value maxFailures;
  Value batches;

  // The number of targets that may run at once: the whole number that parallel gives, 1 when it is
  // not given. Meaningful once the deployment has passed validation, as are the two below.
  std::size_t maxParallel() const;
  // How many of selected targets may fail with the others going on: max_failures, a percentage
  // rounded down; 0 when not given, so that the first failure ends the deployment.
  std::size_t failureBudget(std::size_t selected) const;
  // The sizes of the batches that selected targets run in: each percentage rounded down but at
  // least 1, the last size repeated until every target had its turn. One batch of all of them when
  // batches is not given.
  std::vector<std::size_t> batchSizes(std::size_t selected) const;
  // Whether a failed target leaves the others running: max_failures or batches is given.
  bool budgeted() const { return !maxFailures.isNull() || !batches.isNull(); }
};

// The deployment file. Keys it does not know are ignored.
struct Config {
  Vars vars;
  std::map<std::string, TargetSpec> targets;
  std::vector<Deployment> deployments;

  // Checks that there are targets and none has an empty name, and decodes the Base64-marked values
  // of the file-level and target variables in place.
  Error validateTargets();
  // Checks every deployment, in file order, for targets that exist, supported components, a whole
  // number of at least 1 as its parallel, and the counts of max_failures and batches.
  Error validateDeployments() const;
  // The named targets in the given order, duplicates included, each with the file-level variables
  // overridden by its own (null values too).
  Expected<std::vector<Target>> targetsFor(const std::vector<std::string>& names) const;
};

// Reads the deployment file through fs and parses it; a read error is returned unchanged.

// Decodes and validates the text of a deployment file.
Expected<Config> parse(std::string_view data);

}  // namespace qel::config
