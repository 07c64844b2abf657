#include "run/variables_resolver.h"

#include <utility>

#include "config/vars_file.h"
#include "install/component_vars.h"
#include "util/path.h"

namespace qel::run {

VariablesResolver::VariablesResolver(std::stop_token stop, std::shared_ptr<FileSystem> fs,
                                     std::string deploymentPath, std::string defaultsDir)
    : stop_(std::move(stop)),
      fs_(std::move(fs)),
      deploymentPath_(std::move(deploymentPath)),
      defaultsDir_(std::move(defaultsDir)) {}

Expected<config::Vars> VariablesResolver::varsFor(config::ComponentName component,
                                                  const config::ComponentSpec& spec,
                                                  const config::Target& target,
                                                  const platform::PlatformInfo& facts) {
  Expected<const config::Vars*> defaults = defaultsFor(component);
  if (!defaults) return fail(defaults.error());
  Expected<config::Vars> settings = settingsFor(spec);
  if (!settings) return settings;
  return install::componentVars(
      component,
      {.defaults = **defaults, .platform = facts, .target = target.vars, .settings = *settings});
}

Expected<config::Vars> VariablesResolver::settingsFor(const config::ComponentSpec& spec) {
  if (spec.settingsFile.empty()) return config::Vars();
  std::string path = path::resolveRelative(deploymentPath_, spec.settingsFile);
  std::lock_guard lock(settingsMutex_);
  auto cached = settings_.find(path);
  if (cached != settings_.end()) return cached->second;
  Expected<config::Vars> settings = config::loadVarsFS(stop_, *fs_, path);
  if (!settings) return fail(namingMissingFile(settings.error(), path));
  settings_.emplace(path, *settings);
  return settings;
}

Expected<const config::Vars*> VariablesResolver::defaultsFor(config::ComponentName component) {
  std::lock_guard lock(defaultsMutex_);
  auto cached = defaults_.find(component);
  if (cached != defaults_.end()) return &cached->second;
  std::string name(config::toString(component));
  std::string path = install::defaultsFileOf(defaultsDir_, component);
  Expected<config::Vars> vars = config::loadVarsFS(stop_, *fs_, path);
  if (!vars) {
    return fail(
        Error::wrap("load defaults for component " + name, namingMissingFile(vars.error(), path)));
  }
  return &defaults_.emplace(component, std::move(*vars)).first->second;
}

}  // namespace qel::run
