#pragma once

#include <string>
#include <vector>

#include "events/run_events.h"

namespace qel::output {

// The line that says how to run again the targets a run left to do (those it selected that did not
// end ok), from the events file it wrote: "to retry the 3 failed targets: qel-installer -deployment
// site.yml -retry run.jsonl", "unfinished" rather than "failed" when some were cancelled, stopped
// or never started. deploymentPath as the run was given it, left out when empty; words that a shell
// would read otherwise are quoted. Empty when nothing is left to do.
std::string retryHint(const std::vector<events::TargetSummary>& targets,
                      const std::string& deploymentPath, const std::string& eventsPath);

// What the line that says how to retry names: the deployment file as the run was given it, and
// the events file the run writes (empty when it writes none, and then there is no such line).
struct RetryCommand {
  std::string deploymentPath{};
  std::string eventsPath{};
};

}  // namespace qel::output
