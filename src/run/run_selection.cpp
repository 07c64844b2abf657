#include "run/run_selection.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "config/component_name.h"
#include "config/vars_file.h"
#include "util/format.h"
#include "util/path.h"
#include "util/strings.h"

namespace qel::run {
namespace {

bool hasComponent(const config::Deployment& deployment, config::ComponentName wanted) {
  return std::ranges::any_of(deployment.components, [wanted](const config::ComponentSpec& spec) {
    Expected<config::ComponentName> name = config::parseComponentName(spec.name);
    return name && *name == wanted;
  });
}

}  // namespace

RunSelection RunSelection::settled(const config::Config& config) const {
  RunSelection settled = *this;
  if (settled.retry_) settled.retry_->targets = targetsLeft(*retry_, config);
  return settled;
}

bool RunSelection::selects(const std::string& target) const {
  if (limit_ && !limit_->selects(target)) return false;
  return !retry_ || std::ranges::find(retry_->targets, target) != retry_->targets.end();
}

Error RunSelection::check(std::stop_token stop, const config::Config& config, FileSystem& fs,
                          const std::string& deploymentPath) const {
  std::vector<std::string> names;
  for (const auto& [name, spec] : config.targets) names.push_back(name);
  if (limit_) {
    if (Error error = limit_->checkEveryPatternMatches(names)) return error;
  }
  if (retry_) {
    std::vector<std::string> missing;
    for (const std::string& target : retry_->targets) {
      if (!config.targets.contains(target)) missing.push_back(target);
    }
    if (!missing.empty()) {
      return Error(fmt::format("-retry: the deployment file no longer has the targets to retry {}",
                               join(missing, ", ")));
    }
    if (retry_->cutShort && retry_->targets.empty()) {
      return Error(fmt::format(
          "-retry {}: nothing to retry: every target the run selected had ended ok in each "
          "deployment that names it before the run was killed",
          retry_->path));
    }
  }
  return checkServerAddresses(stop, config, fs, deploymentPath);
}

Error RunSelection::checkServerAddresses(std::stop_token stop, const config::Config& config,
                                         FileSystem& fs, const std::string& deploymentPath) const {
  if (recordedServerAddress()) return {};
  // The Server targets of the deployments so far, and whether the run selects any of them.
  std::vector<std::string> servers;
  bool serverSelected = false;
  for (const config::Deployment& deployment : config.deployments) {
    const bool nodes = hasComponent(deployment, config::ComponentName::kNode);
    if (nodes && !servers.empty() && !serverSelected) {
      Expected<std::vector<config::Target>> targets = config.targetsFor(deployment.targets);
      if (!targets) return targets.error();
      for (const config::Target& target : *targets) {
        if (!selects(target.name) || target.vars.isDefined("server_fqdn")) continue;
        bool settled = false;
        for (const config::ComponentSpec& spec : deployment.components) {
          if (spec.settingsFile.empty()) continue;
          Expected<config::Vars> settings = config::loadVarsFS(
              stop, fs, path::resolveRelative(deploymentPath, spec.settingsFile));
          settled = settled || (settings && settings->isDefined("server_fqdn"));
        }
        if (settled) continue;
        return Error(fmt::format(
            "node {} would take the Server's address from {}, which this run leaves out: set "
            "server_fqdn for it or select the Server",
            quote(target.name), join(servers, ", ")));
      }
    }
    if (hasComponent(deployment, config::ComponentName::kServer)) {
      for (const std::string& target : deployment.targets) {
        servers.push_back(quote(target));
        serverSelected = serverSelected || selects(target);
      }
    }
  }
  return {};
}

std::string RunSelection::changeNotice(const std::string& deploymentSHA256,
                                       const std::string& inventorySHA256) const {
  if (!retry_) return {};
  if (retry_->deploymentSHA256 != deploymentSHA256) {
    return fmt::format("the deployment file changed since the run that -retry repeats ({})",
                       retry_->deploymentPath);
  }
  if (retry_->inventorySHA256 != inventorySHA256) {
    return "the inventory changed since the run that -retry repeats";
  }
  return {};
}

std::string RunSelection::cutShortNotice() const {
  if (!retry_ || !retry_->cutShort) return {};
  const CutShortRecord& cut = *retry_->cutShort;
  const auto retried = std::ranges::count_if(
      retry_->targets, [this](const std::string& target) { return selects(target); });
  std::string notice = fmt::format(
      "-retry {}: the run was killed before it ended; its record stops after line {} ({}){}; "
      "retrying {} target{} it selected that had not ended ok",
      retry_->path, cut.lastLine, cut.lastEvent, cut.torn ? ", then a torn line" : "", retried,
      retried == 1 ? "" : "s");
  if (!cut.underWay.empty()) {
    notice += fmt::format("; under way when it was killed: {}", join(cut.underWay, ", "));
  }
  return notice;
}

std::optional<std::string> RunSelection::recordedServerAddress() const {
  if (!retry_) return std::nullopt;
  std::optional<std::string> address;
  for (const auto& [server, noted] : retry_->serverAddresses) {
    if (!selects(server)) address = noted;
  }
  return address;
}

}  // namespace qel::run
