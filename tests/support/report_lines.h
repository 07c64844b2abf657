#pragma once

// The lines a run's report shows for its steps, written once for the tests that compare whole
// reports. Header-only, so the unit, integration and end-to-end tests can all use it.

#include <string>
#include <vector>

namespace qel::testing {

// A step and the verdict the report gives it: "updated", "unchanged" or "failed".
struct ReportedStep {
  std::string name;
  std::string verdict;
};

// The header of a step, then its verdict on the target.
inline std::string stepLines(const std::string& target, const std::string& name,
                             const std::string& verdict) {
  return "\nSTEP [" + name + "]\n" + verdict + ": [" + target + "] " + name + "\n";
}

// The lines of steps on one target, in order.
inline std::string stepLines(const std::string& target, const std::vector<ReportedStep>& steps) {
  std::string text;
  for (const ReportedStep& step : steps) text += stepLines(target, step.name, step.verdict);
  return text;
}

}  // namespace qel::testing
