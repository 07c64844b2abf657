#include "config/deployment.h"

#include <algorithm>
#include <cstdint>
#include <optional>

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
  if (node.kind() == YamlNode::Kind::kScalar) {
    spec.name = node.text();
    return spec;
  }
  if (Error error = expectMapping(node, "components")) return fail(error);
  for (const auto& [key, value] : node.entries()) {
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
  if (keep || node.kind() != YamlNode::Kind::kScalar) return value;
  return node.text();
}

// A list of counts, each as decodeCount reads it; anything else as it resolves.
Value decodeCounts(const YamlNode& node) {
  if (node.kind() != YamlNode::Kind::kSequence) return decodeCount(node);
  Value::List counts;
  for (const YamlNode& item : node.items()) counts.push_back(decodeCount(item));
  return counts;
}

Expected<Deployment> decodeDeployment(const YamlNode& node) {
  if (Error error = expectMapping(node, "deployments")) return fail(error);
  Deployment deployment;
  for (const auto& [key, value] : node.entries()) {
    if (key == "targets") {
      Expected<std::vector<std::string>> targets = decodeTextList(value, key);
      if (!targets) return fail(targets.error());
      deployment.targets = std::move(*targets);
    } else if (key == "components") {
      Expected<std::vector<ComponentSpec>> components = decodeComponents(value);
      if (!components) return fail(components.error());
      deployment.components = std::move(*components);
    } else if (key == "parallel") {
      deployment.parallel = decodeCount(value);
    } else if (key == "max_failures") {
      deployment.maxFailures = decodeCount(value);
    } else if (key == "batches") {
      deployment.batches = decodeCounts(value);
    }
  }
  return deployment;
}

Expected<std::vector<Deployment>> decodeDeployments(const YamlNode& node) {
  if (Error error = expectSequence(node, "deployments")) return fail(error);
  std::vector<Deployment> deployments;
  for (const YamlNode& item : node.items()) {
    Expected<Deployment> deployment = decodeDeployment(item);
    if (!deployment) return fail(deployment.error());
    deployments.push_back(std::move(*deployment));
  }
  return deployments;
}

Expected<Config> decodeConfig(const YamlNode& root) {
  if (Error error = expectMapping(root, "")) return fail(error);
  Config config;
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
      Expected<std::vector<Deployment>> deployments = decodeDeployments(value);
      if (!deployments) return fail(deployments.error());
      config.deployments = std::move(*deployments);
    }
  }
  return config;
}

// The value of parallel when it is a whole number of at least 1, else 0. A quoted "4" is a text,
// not a number.
std::uint64_t parallelCount(const Value& value) {
  if (const auto* count = value.as<std::uint64_t>()) return *count;
  if (const auto* count = value.as<std::int64_t>(); count != nullptr && *count > 0) {
    return static_cast<std::uint64_t>(*count);
  }
  return 0;
}

// A number of targets as written: a whole number, or a percentage of the selected ones.
struct TargetCount {
  std::uint64_t value = 0;
  bool percent = false;

  std::size_t of(std::size_t selected) const {
    if (!percent) return static_cast<std::size_t>(value);
    return static_cast<std::size_t>(value * selected / 100);
  }
};

// The count that value writes: a whole number of at least 0 or a text such as "5%" up to "100%";
// nothing for anything else.
std::optional<TargetCount> targetCount(const Value& value) {
  if (const auto* count = value.as<std::uint64_t>()) return TargetCount{*count, false};
  if (const auto* count = value.as<std::int64_t>(); count != nullptr && *count >= 0) {
    return TargetCount{static_cast<std::uint64_t>(*count), false};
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
  return TargetCount{percent, true};
}

// A text is shown quoted, so that an empty one or one that only looks like a number is visible.
std::string describeValue(const Value& value) {
  if (const auto* text = value.as<std::string>()) return quote(*text);
  return formatValue(value);
}

Error checkCounts(const Deployment& deployment, std::size_t number) {
  if (!deployment.maxFailures.isNull() && !targetCount(deployment.maxFailures)) {
    return Error(fmt::format(
        "deployment {} has max_failures {}, want a whole number or a percentage such as \"5%\"",
        number, describeValue(deployment.maxFailures)));
  }
  if (deployment.batches.isNull()) return {};
  const auto* sizes = deployment.batches.as<Value::List>();
  if (sizes == nullptr || sizes->empty()) {
    return Error(fmt::format(
        "deployment {} has batches {}, want a list of sizes such as [1, \"10%\", \"100%\"]", number,
        describeValue(deployment.batches)));
  }
  for (const Value& size : *sizes) {
    std::optional<TargetCount> count = targetCount(size);
    if (!count || count->value == 0) {
      return Error(
          fmt::format("deployment {} has batch size {}, want a whole number of at least 1 "
                      "or a percentage from \"1%\" to \"100%\"",
                      number, describeValue(size)));
    }
  }
  return {};
}

}  // namespace

std::size_t Deployment::maxParallel() const {
  if (parallel.isNull()) return 1;
  return static_cast<std::size_t>(std::max<std::uint64_t>(parallelCount(parallel), 1));
}

std::size_t Deployment::failureBudget(std::size_t selected) const {
  std::optional<TargetCount> budget = targetCount(maxFailures);
  return budget ? budget->of(selected) : 0;
}

std::vector<std::size_t> Deployment::batchSizes(std::size_t selected) const {
  std::vector<std::size_t> sizes;
  const auto* list = batches.as<Value::List>();
  if (list == nullptr || list->empty()) return {selected};
  std::size_t planned = 0;
  for (std::size_t i = 0; planned < selected; ++i) {
    std::optional<TargetCount> count = targetCount((*list)[std::min(i, list->size() - 1)]);
    std::size_t size = std::max<std::size_t>(count ? count->of(selected) : 1, 1);
    size = std::min(size, selected - planned);
    sizes.push_back(size);
    planned += size;
  }
  return sizes;
}

Error Config::validateTargets() {
  if (targets.empty()) return Error("deployment configuration has no targets");
  decodeVars(vars);
  for (auto& [name, spec] : targets) {
    if (name.empty()) return Error("target name cannot be empty");
    decodeVars(spec.vars);
  }
  return Error();
}

Error Config::validateDeployments() const {
  if (deployments.empty()) return Error("deployment configuration has no deployments");
  for (std::size_t i = 0; i < deployments.size(); ++i) {
    const Deployment& deployment = deployments[i];
    std::size_t number = i + 1;
    if (deployment.targets.empty()) {
      return Error(fmt::format("deployment {} has no targets", number));
    }
    for (const std::string& name : deployment.targets) {
      if (!targets.contains(name)) {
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
    if (!deployment.parallel.isNull() && parallelCount(deployment.parallel) == 0) {
      return Error(fmt::format("deployment {} has parallel {}, want a whole number of at least 1",
                               number, describeValue(deployment.parallel)));
    }
    if (Error error = checkCounts(deployment, number)) return error;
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
    effective.merge(it->second.vars);
    resolved.push_back(Target{name, std::move(effective)});
  }
  return resolved;
}

Expected<Config> parse(std::string_view data) {
  Expected<YamlNode> root = parseYaml(data);
  if (!root) return fail(root.error());
  Expected<Config> config = decodeConfig(*root);
  if (!config) return config;
  if (Error error = config->validateTargets()) return fail(error);
  if (Error error = config->validateDeployments()) return fail(error);
  return config;
}

}  // namespace qel::config
