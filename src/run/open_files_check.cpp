#include "run/open_files_check.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace qel::run {
namespace {

// The files a run opens after the check, one or a few at a time.
constexpr std::size_t kLaterFiles = 16;

}  // namespace

std::size_t openFilesPerTarget(Reach reach) {
  constexpr std::size_t kStartingProgram = 6;
  constexpr std::size_t kSessionShell = 3;
  return reach == Reach::kSessionShell ? kSessionShell + kStartingProgram : kStartingProgram;
}

std::vector<DeploymentLoad> deploymentLoads(
    const config::Config& config, const std::function<bool(const std::string&)>& selects) {
  std::vector<DeploymentLoad> loads;
  for (std::size_t index = 0; index < config.deployments.size(); ++index) {
    const config::Deployment& deployment = config.deployments[index];
    Expected<std::vector<config::Target>> targets = config.targetsFor(deployment.targets);
    if (!targets) continue;
    DeploymentLoad load{.number = index + 1};
    std::size_t selected = 0;
    for (const config::Target& target : *targets) {
      if (!selects(target.name)) continue;
      ++selected;
      load.perTarget = std::max(load.perTarget, openFilesPerTarget(reachOf(target.vars)));
    }
    const std::vector<std::size_t> batches = deployment.batchSizes(selected);
    const std::size_t largestBatch = batches.empty() ? 0 : std::ranges::max(batches);
    load.sideBySide = std::min({deployment.parallel, largestBatch, selected});
    loads.push_back(load);
  }
  return loads;
}

Error refuseOpenFiles(const std::vector<DeploymentLoad>& deployments, std::size_t ownFiles,
                      rlim_t limit) {
  for (const DeploymentLoad& deployment : deployments) {
    const std::size_t need = ownFiles + deployment.sideBySide * deployment.perTarget;
    if (limit == RLIM_INFINITY || need <= limit) continue;
    const std::size_t fits =
        limit > ownFiles ? (limit - ownFiles) / std::max<std::size_t>(deployment.perTarget, 1) : 0;
    return Error(fmt::format(
        "deployment {} runs {} targets side by side, which needs {} open files, over the limit of "
        "{} (ulimit -Hn); {}",
        deployment.number, deployment.sideBySide, need, limit,
        fits > 0 ? fmt::format("parallel {} is the most that fits", fits)
                 : std::string("not even one target fits")));
  }
  return {};
}

std::size_t ownOpenFiles() {
  std::size_t open = 0;
  std::error_code failed;
  for (std::filesystem::directory_iterator entry("/proc/self/fd", failed), end;
       !failed && entry != end; entry.increment(failed)) {
    ++open;
  }
  return open + kLaterFiles;
}

}  // namespace qel::run
