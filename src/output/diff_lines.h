#pragma once

#include <string>
#include <vector>

#include "modules/change_record.h"

namespace qel::output {

// The lines the report prints under a step for its change: a unified diff for each file ("---" and
// "+++" headers, "(new file)", "(owner a -> b)", the hunks), "+ name version" or "- name version"
// for each package, "name: inactive -> active, disabled -> enabled" for each service,
// "+ port 8181/tcp (runtime, permanent)" for each firewall addition and "+ what" for each key or
// piece of key material. Nothing for an empty change.
std::vector<std::string> diffLines(const modules::StepDiff& diff);

}  // namespace qel::output
