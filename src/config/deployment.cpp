#include "config/deployment.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "config/component_name.h"
#include "config/decode_vars.h"
#include "config/yaml_reader.h"
#include "util/format.h"

namespace qel::config {
namespace {

Expected<Vars> decodeVarsField(const YamlNode& node) {
  Expected<ValueMap> entries = decodeValueMap(node, "vars");
  if (!entries) return fail(entries.error());
  return Vars(std::move(*entries));
}

Expected<TargetSpec> decodeTargetSpec(const YamlNode& node, std::string_view name) {
  if (Error error = expectMapping(node, name)) return fail(error);
  TargetSpec spec;
  for (const auto& [key, value] : node.entries()) {
    if (key != "vars") continue;
    Expected<Vars> vars = decodeVarsField(value);
    if (!vars) return fail(vars.error());
    spec.vars = std::move(*vars);
  }
  return spec;
}

Expected<std::map<std::string, TargetSpec>> decodeTargets(const YamlNode& node) {
  if (Error error = expectMapping(node, "targets")) return fail(error);
  std::map<std::string, TargetSpec> targets;
  for (const auto& [name, value] : node.entries()) {
    Expected<TargetSpec> spec = decodeTargetSpec(value, name);
    if (!spec) return fail(spec.error());
    targets.emplace(name, std::move(*spec));
  }
  return targets;
}

// A scalar is the bare name; anything else must be a mapping with "name" and "settings_file".
Expected<ComponentSpec> decodeComponentSpec(const YamlNode& node) {
  ComponentSpec spec;
  // The bare name is taken unchecked; validateDeployments refuses an unsupported one later through
  // parseComponentName.
  if (node.kind() == YamlNode::Kind::kScalar) {
    spec.name = node.text();
    return spec;
  }
  if (Error error = expectMapping(node, "components")) return fail(error);
  for (const auto& [key, value] : node.entries()) {
    // Points at the member that the key fills, so both keys share the decoding below; null marks a
    // key to ignore.
    std::string* field = key == "name"            ? &spec.name
                         : key == "settings_file" ? &spec.settingsFile
                                                  : nullptr;
    if (field == nullptr) continue;
    Expected<std::string> text = decodeText(value, key);
    if (!text) return fail(text.error());
    *field = std::move(*text);
  }
  return spec;
}

Expected<std::vector<ComponentSpec>> decodeComponents(const YamlNode& node) {
  if (Error error = expectSequence(node, "components")) return fail(error);
  std::vector<ComponentSpec> components;
  for (const YamlNode& item : node.items()) {
    Expected<ComponentSpec> spec = decodeComponentSpec(item);
    if (!spec) return fail(spec.error());
    components.push_back(std::move(*spec));
  }
  return components;
}

// An integer or null as it resolves; any other scalar as the text written, so that a message shows
// 4.0 rather than the 4 that the float prints as.
Value decodeCount(const YamlNode& node) {
  Value value = node.value();
  bool keep = value.isNull() || value.is<std::int64_t>() || value.is<std::uint64_t>();
  // Lists and mappings pass through as well. They are refused in validation, which knows the
  // number of the deployment to name.
  if (keep || node.kind() != YamlNode::Kind::kScalar) return value;
  return node.text();
}

// A list of counts, each as decodeCount reads it; anything else as it resolves.
Value decodeCounts(const YamlNode& node) {
  // A lone count such as 5 is not wrapped in a list, and checkCounts refuses it as batches.
  if (node.kind() != YamlNode::Kind::kSequence) return decodeCount(node);
  Value::List counts;
  for (const YamlNode& item : node.items()) counts.push_back(decodeCount(item));
  return counts;
}

// A deployment's counts as the file writes them, null when not given; they become the
// deployment's numbers once its targets and components have been checked.
struct WrittenCounts {
  Value parallel;
  Value maxFailures;
  Value batches;
};

// The deployment file as decoded, before its deployments' counts are checked.
struct DecodedConfig {
  Config config;
  // By deployment, in file order.
  std::vector<WrittenCounts> counts;
};

Expected<Deployment> decodeDeployment(const YamlNode& node, WrittenCounts& counts) {
  if (Error error = expectMapping(node, "deployments")) return fail(error);
  Deployment deployment;
  for (const auto& [key, value] : node.entries()) {
    if (key == "targets" || key == "groups") {
      Expected<std::vector<std::string>> names = decodeTextList(value, key);
      if (!names) return fail(names.error());
      (key == "targets" ? deployment.targets : deployment.groups) = std::move(*names);
    } else if (key == "components") {
      Expected<std::vector<ComponentSpec>> components = decodeComponents(value);
      if (!components) return fail(components.error());
      deployment.components = std::move(*components);
    } else if (key == "parallel") {
      counts.parallel = decodeCount(value);
    } else if (key == "max_failures") {
      counts.maxFailures = decodeCount(value);
    } else if (key == "batches") {
      counts.batches = decodeCounts(value);
    }
  }
  return deployment;
}

Error decodeDeployments(const YamlNode& node, DecodedConfig& decoded) {
  if (Error error = expectSequence(node, "deployments")) return error;
  decoded.config.deployments.clear();
  decoded.counts.clear();
  for (const YamlNode& item : node.items()) {
    Expected<Deployment> deployment = decodeDeployment(item, decoded.counts.emplace_back());
    if (!deployment) return deployment.error();
    decoded.config.deployments.push_back(std::move(*deployment));
  }
  return {};
}

// One path, or a list of them.
Expected<std::vector<std::string>> decodePaths(const YamlNode& node, std::string_view field) {
  if (node.kind() != YamlNode::Kind::kScalar) return decodeTextList(node, field);
  Expected<std::string> path = decodeText(node, field);
  if (!path) return fail(path.error());
  return std::vector<std::string>{std::move(*path)};
}

Expected<DecodedConfig> decodeConfig(const YamlNode& root) {
  if (Error error = expectMapping(root, "")) return fail(error);
  DecodedConfig decoded;
  Config& config = decoded.config;
  for (const auto& [key, value] : root.entries()) {
    if (key == "vars") {
      Expected<Vars> vars = decodeVarsField(value);
      if (!vars) return fail(vars.error());
      config.vars = std::move(*vars);
    } else if (key == "targets") {
      Expected<std::map<std::string, TargetSpec>> targets = decodeTargets(value);
      if (!targets) return fail(targets.error());
      config.targets = std::move(*targets);
    } else if (key == "deployments") {
      if (Error error = decodeDeployments(value, decoded)) return fail(error);
    } else if (key == "inventory") {
      Expected<std::vector<std::string>> paths = decodePaths(value, key);
      if (!paths) return fail(paths.error());
      config.inventoryPaths = std::move(*paths);
    } else if (key == "inventory_vars") {
      Expected<std::vector<std::string>> names = decodeTextList(value, key);
      if (!names) return fail(names.error());
      config.inventoryVars = {names->begin(), names->end()};
    }
  }
  return decoded;
}

// The inventory's hosts as targets beside the file's own, a name in both being one target, and
// its groups.
Error addInventory(Config& config, Inventory inventory) {
  for (const InventoryHost& host : inventory.hosts) {
    Expected<InventoryLayer> layer = inventoryLayerOf(host, config.inventoryVars);
    if (!layer) return layer.error();
    config.targets[host.name].inventory = std::move(*layer);
  }
  config.groups = std::move(inventory.groups);
  config.inventorySHA256 = std::move(inventory.sha256);
  return {};
}

// The hosts of the deployment's groups join its targets, in inventory order, each once.
Error expandGroups(const Config& config, Deployment& deployment, std::size_t number) {
  std::set<std::string> named(deployment.targets.begin(), deployment.targets.end());
  for (const std::string& group : deployment.groups) {
    auto found = std::ranges::find(config.groups, group,
                                   &std::pair<std::string, std::vector<std::string>>::first);
    if (found == config.groups.end()) {
      return Error(fmt::format("deployment {} references unknown group {}", number, quote(group)));
    }
    for (const std::string& host : found->second) {
      if (named.insert(host).second) deployment.targets.push_back(host);
    }
  }
  return {};
}

// The value of parallel when it is a whole number of at least 1, else 0. A quoted "4" is a text,
// not a number.
std::uint64_t parallelCount(const Value& value) {
  // Needs no test for zero, since 0 is already the result that stands for an invalid count.
  if (const auto* count = value.as<std::uint64_t>()) return *count;
  if (const auto* count = value.as<std::int64_t>(); count != nullptr && *count > 0) {
    return static_cast<std::uint64_t>(*count);
  }
  return 0;
}

// The count that value writes: a whole number of at least 0 or a text such as "5%" up to "100%";
// nothing for anything else.
std::optional<TargetCount> targetCount(const Value& value) {
  if (const auto* count = value.as<std::uint64_t>()) {
    return TargetCount{*count, false, formatValue(value)};
  }
  if (const auto* count = value.as<std::int64_t>(); count != nullptr && *count >= 0) {
    return TargetCount{static_cast<std::uint64_t>(*count), false, formatValue(value)};
  }
  const auto* text = value.as<std::string>();
  if (text == nullptr || text->size() < 2 || text->size() > 4 || !text->ends_with('%')) {
    return std::nullopt;
  }
  std::uint64_t percent = 0;
  for (char c : std::string_view(*text).substr(0, text->size() - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    percent = percent * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (percent > 100) return std::nullopt;
  return TargetCount{percent, true, *text};
}

// A text is shown quoted, so that an empty one or one that only looks like a number is visible.
std::string describeValue(const Value& value) {
  if (const auto* text = value.as<std::string>()) return quote(*text);
  return formatValue(value);
}

// Checks the counts that the file writes for deployment number and sets them on it.
Error takeCounts(const WrittenCounts& written, Deployment& deployment, std::size_t number) {
  if (!written.parallel.isNull()) {
    deployment.parallel = static_cast<std::size_t>(parallelCount(written.parallel));
    if (deployment.parallel == 0) {
      return Error(fmt::format("deployment {} has parallel {}, want a whole number of at least 1",
                               number, describeValue(written.parallel)));
    }
  }
  if (!written.maxFailures.isNull()) {
    deployment.maxFailures = targetCount(written.maxFailures);
    if (!deployment.maxFailures) {
      return Error(fmt::format(
          "deployment {} has max_failures {}, want a whole number or a percentage such as \"5%\"",
          number, describeValue(written.maxFailures)));
    }
  }
  if (written.batches.isNull()) return {};
  const auto* sizes = written.batches.as<Value::List>();
  if (sizes == nullptr || sizes->empty()) {
    return Error(fmt::format(
        "deployment {} has batches {}, want a list of sizes such as [1, \"10%\", \"100%\"]", number,
        describeValue(written.batches)));
  }
  for (const Value& size : *sizes) {
    std::optional<TargetCount> count = targetCount(size);
    if (!count || count->value == 0) {
      return Error(
          fmt::format("deployment {} has batch size {}, want a whole number of at least 1 "
                      "or a percentage from \"1%\" to \"100%\"",
                      number, describeValue(size)));
    }
    deployment.batches.push_back(std::move(*count));
  }
  return {};
}

// Checks every deployment, in file order, for targets that exist, supported components and its
// counts, and sets the counts on it.
Error checkDeployments(DecodedConfig& decoded) {
  Config& config = decoded.config;
  if (config.deployments.empty()) return Error("deployment configuration has no deployments");
  for (std::size_t i = 0; i < config.deployments.size(); ++i) {
    Deployment& deployment = config.deployments[i];
    std::size_t number = i + 1;
    if (Error error = expandGroups(config, deployment, number)) return error;
    if (deployment.targets.empty()) {
      return Error(fmt::format("deployment {} has no targets", number));
    }
    for (const std::string& name : deployment.targets) {
      if (!config.targets.contains(name)) {
        return Error(
            fmt::format("deployment {} references unknown target {}", number, quote(name)));
      }
    }
    if (deployment.components.empty()) {
      return Error(fmt::format("deployment {} has no components", number));
    }
    for (const ComponentSpec& component : deployment.components) {
      if (Expected<ComponentName> parsed = parseComponentName(component.name); !parsed) {
        return parsed.error();
      }
    }
    if (Error error = takeCounts(decoded.counts[i], deployment, number)) return error;
  }
  return Error();
}

}  // namespace

std::size_t TargetCount::of(std::size_t selected) const {
  if (!percent) return static_cast<std::size_t>(value);
  return static_cast<std::size_t>(value * selected / 100);
}

std::size_t Deployment::failureBudget(std::size_t selected) const {
  return maxFailures ? maxFailures->of(selected) : 0;
}

std::vector<std::size_t> Deployment::batchSizes(std::size_t selected) const {
  std::vector<std::size_t> sizes;
  if (batches.empty()) return {selected};
  std::size_t planned = 0;
  for (std::size_t i = 0; planned < selected; ++i) {
    const TargetCount& count = batches[std::min(i, batches.size() - 1)];
    std::size_t size = std::max<std::size_t>(count.of(selected), 1);
    size = std::min(size, selected - planned);
    sizes.push_back(size);
    planned += size;
  }
  return sizes;
}

// Changes the Config, so it is meant to run once: a second call would decode again a value that is
// still marked Base64 after the first.
Error Config::validateTargets() {
  if (targets.empty()) return Error("deployment configuration has no targets");
  decodeVars(vars);
  for (auto& [name, spec] : targets) {
    if (name.empty()) return Error("target name cannot be empty");
    decodeVars(spec.vars);
  }
  return Error();
}

Expected<std::vector<Target>> Config::targetsFor(const std::vector<std::string>& names) const {
  std::vector<Target> resolved;
  resolved.reserve(names.size());
  for (const std::string& name : names) {
    auto it = targets.find(name);
    if (it == targets.end()) return fail(Error(fmt::format("unknown target {}", quote(name))));
    Vars effective = vars.clone();
    effective.merge(it->second.inventory.vars);
    effective.merge(it->second.vars);
    resolved.push_back(Target{.name = name,
                              .vars = std::move(effective),
                              .inventoryOrigins = it->second.inventory.origins,
                              .inventoryIgnored = it->second.inventory.ignored});
  }
  return resolved;
}

Expected<Config> parse(std::string_view data, const InventoryLoader& loadInventories) {
  Expected<YamlNode> root = parseYaml(data);
  if (!root) return fail(root.error());
  Expected<DecodedConfig> decoded = decodeConfig(*root);
  if (!decoded) return fail(decoded.error());
  if (loadInventories) {
    Expected<Inventory> inventory = loadInventories(decoded->config.inventoryPaths);
    if (!inventory) return fail(inventory.error());
    if (Error error = addInventory(decoded->config, std::move(*inventory))) return fail(error);
  }
  if (Error error = decoded->config.validateTargets()) return fail(error);
  if (Error error = checkDeployments(*decoded)) return fail(error);
  return std::move(decoded->config);
}

}  // namespace qel::config
