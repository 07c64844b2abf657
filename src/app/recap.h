#pragma once

#include <string>
#include <vector>

#include "install/run_events.h"

namespace qel::app {

// The recap that ends the report: an empty line, "RECAP", then one aligned line per target with
// its step counts and wall time, or "not started".
std::string formatRecap(const std::vector<install::TargetSummary>& targets);

}  // namespace qel::app
