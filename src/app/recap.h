#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qel::app {

// How one run of a target on a deployment ended.
enum class TargetEnding {
  kCompleted,
  // It started no further component because another target failed or the run was stopped.
  kStopped,
  kCancelled,
  kFailed,
};

// What the recap says of one target, over every deployment that names it.
struct TargetSummary {
  std::string name;
  bool started = false;
  int updated = 0;
  int unchanged = 0;
  int failed = 0;
  int skipped = 0;
  std::chrono::steady_clock::duration wallTime{};
  // The worst of its runs; kStopped too when a deployment that names it never started it.
  TargetEnding ending = TargetEnding::kCompleted;
};

// The recap that ends the report: an empty line, "RECAP", then one aligned line per target with
// its step counts and wall time, or "not started".
std::string formatRecap(const std::vector<TargetSummary>& targets);

}  // namespace qel::app
