#pragma once

#include <optional>
#include <string>
#include <vector>

#include "events/run_events.h"

namespace qel::output {

// The recap that ends the report: an empty line, "RECAP", then one aligned line per target with
// its step counts and wall time, or "not started" or "not selected", and last the line that says
// why a deployment stopped short of its targets, when one did ("stopped after batch 2 of 3: 2 of 6
// targets failed, max_failures 1").
std::string formatRecap(const std::vector<events::TargetSummary>& targets,
                        const std::optional<events::ExceededBudget>& exceededBudget = std::nullopt);

}  // namespace qel::output
