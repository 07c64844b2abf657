#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "config/component_name.h"
#include "config/deployment.h"
#include "config/target.h"
#include "config/vars.h"
#include "platform/platform_info.h"
#include "util/error.h"
#include "util/file_system.h"

namespace qel::run {

// The variables of a component on a target, layered from the component's defaults file in
// defaultsDir, the target's facts, the target's variables and the settings file of the
// deployment's component entry (relative to the deployment file). Each file is read once per run
// and shared by the targets running side by side; one that cannot be read is tried again by each
// user.
class VariablesResolver {
 public:
  VariablesResolver(std::stop_token stop, std::shared_ptr<FileSystem> fs,
                    std::string deploymentPath, std::string defaultsDir);

  Expected<config::Vars> varsFor(config::ComponentName component, const config::ComponentSpec& spec,
                                 const config::Target& target, const platform::PlatformInfo& facts);

 private:
  // The component's defaults, which stay as long as the resolver.
  Expected<const config::Vars*> defaultsFor(config::ComponentName component);
  // The variables of spec's settings file; none without one.
  Expected<config::Vars> settingsFor(const config::ComponentSpec& spec);

  std::stop_token stop_;
  std::shared_ptr<FileSystem> fs_;
  std::string deploymentPath_;
  std::string defaultsDir_;
  std::mutex defaultsMutex_;
  std::map<config::ComponentName, config::Vars> defaults_;
  std::mutex settingsMutex_;
  std::map<std::string, config::Vars> settings_;
};

}  // namespace qel::run
