#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "config/deployment.h"
#include "run/target_connection.h"
#include "util/error.h"

namespace qel::run {

// The open files that one running target holds at most, by how its commands reach it: the three
// pipes of a program being started, both ends of each until it runs; beside a session shell's
// three, those of the second client that ends a cancelled command.
std::size_t openFilesPerTarget(Reach reach);

// A deployment as the check sees it: its number in the file, how many of its targets run side by
// side at most (the smallest of parallel, its largest batch and its selected targets) and the open
// files each of them holds (the most that any of its targets holds).
struct DeploymentLoad {
  std::size_t number = 0;
  std::size_t sideBySide = 0;
  std::size_t perTarget = 0;
};

// The loads of config's deployments over the targets that selects takes; a deployment whose
// targets do not resolve is left to fail when the run reaches it.
std::vector<DeploymentLoad> deploymentLoads(const config::Config& config,
                                            const std::function<bool(const std::string&)>& selects);

// Refuses the first deployment whose targets side by side, beside the run's own open files, would
// hold more open files than limit allows; the error names the limit and the largest parallel that
// fits.
Error refuseOpenFiles(const std::vector<DeploymentLoad>& deployments, std::size_t ownFiles,
                      rlim_t limit);

// The open files the run holds itself: those open now, and room for the few it opens later (a
// report written at the end, a settings file read, the clients that close shared connections).
std::size_t ownOpenFiles();

}  // namespace qel::run
