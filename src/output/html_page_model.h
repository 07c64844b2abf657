#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "output/run_record.h"

namespace qel::output {

// The outcome of the run as the program ends it: the exit status after every output was written
// and the error of its last line (masked), for a page of the run itself.
struct FinalOutcome {
  int exitStatus = 0;
  std::string error{};
};

// A target as the page shows it: from the share of the run that selected it.
struct PageTarget {
  std::string name{};
  // A state word, or "under way" for a target that a record cut short was running.
  std::string state{};
  events::StepCounts counts{};
  std::chrono::milliseconds duration{};
  // "name from -> to", "name version" for a new package, "name version removed".
  std::vector<std::string> packages{};
  std::vector<const RecordedTargetRun*> runs{};
};

// A moment the timeline marks: a deployment or a batch starting, the run halting, a record ending.
struct PageMarker {
  enum class Kind { kDeployment, kBatch, kHalt, kCutShort };
  Kind kind = Kind::kDeployment;
  WallTime at{};
  std::string label{};
};

struct PageFailure {
  // The target whose row it belongs to, and where it failed: "node: Install the Node".
  std::string target{};
  std::string where{};
  std::string error{};
  std::vector<std::string> output{};
};

// What the page draws, gathered from one run or from the shares of a sharded one.
struct PageModel {
  const std::vector<RunRecord>* shares = nullptr;
  // The exit status of the page's heading: the final one, the worst of the shares' when read back,
  // none when no share recorded its end.
  std::optional<int> exitStatus{};
  std::vector<std::string> errors{};
  WallTime start{};
  WallTime end{};
  std::vector<PageTarget> targets{};
  // Every target state word with its count, in the order of the words' table.
  std::vector<std::pair<std::string, int>> states{};
  std::vector<PageMarker> markers{};
  std::vector<PageFailure> failures{};
};

// The page of the shares; final is the outcome of the run itself when the page is of a run that
// just ended.
PageModel pageModel(const std::vector<RunRecord>& shares, const std::optional<FinalOutcome>& final);

// The word of the page's heading for an exit status: "succeeded", "changed", "failed", or
// "cut short" for none.
std::string_view outcomeWord(const std::optional<int>& exitStatus);

}  // namespace qel::output
