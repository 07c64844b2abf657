#pragma once

#include <string>
#include <vector>

#include "events/run_events.h"

namespace qel::app {

// The recap that ends the report: an empty line, "RECAP", then one aligned line per target with
// its step counts and wall time, or "not started" or "not selected", and last the line that says
// why a deployment stopped short of its targets, when one did.
std::string formatRecap(const std::vector<install::TargetSummary>& targets,
                        const std::string& stoppedBecause = {});

}  // namespace qel::app
