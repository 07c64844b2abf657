#include "events/run_events.h"

#include <iterator>

#include <fmt/format.h>

#include "util/duration.h"

namespace qel::install {
namespace {

// The place of ending in the order of moreSevere, best first.
int severity(TargetEnding ending) {
  switch (ending) {
    case TargetEnding::kCompleted:
      return 0;
    case TargetEnding::kStopped:
      return 1;
    case TargetEnding::kCancelled:
      return 2;
    case TargetEnding::kFailed:
      return 3;
  }
  return 0;
}

}  // namespace

std::string_view verdictWord(StepOutcome outcome) {
  switch (outcome) {
    case StepOutcome::kUpdated:
      return "updated";
    case StepOutcome::kUnchanged:
      return "unchanged";
    case StepOutcome::kFailed:
      return "failed";
    case StepOutcome::kSkipped:
      return "skipped";
  }
  return "";
}

std::string_view endingWord(TargetEnding ending) {
  switch (ending) {
    case TargetEnding::kCompleted:
      return "ok";
    case TargetEnding::kStopped:
      return "stopped";
    case TargetEnding::kCancelled:
      return "cancelled";
    case TargetEnding::kFailed:
      return "failed";
  }
  return "";
}

bool moreSevere(TargetEnding a, TargetEnding b) { return severity(a) > severity(b); }

TargetEnding worseEnding(TargetEnding a, TargetEnding b) { return moreSevere(b, a) ? b : a; }

std::string stoppingLine(const std::vector<WaitedStep>& steps, std::string_view killHint) {
  std::string line = "stopping: waiting for";
  const char* separator = " ";
  for (const WaitedStep& step : steps) {
    fmt::format_to(std::back_inserter(line), "{}[{}] {} ({})", separator,
                   step.ref.where.target.name, step.ref.step,
                   formatDuration(std::chrono::duration_cast<std::chrono::seconds>(step.running)));
    separator = ", ";
  }
  if (!killHint.empty()) fmt::format_to(std::back_inserter(line), "; {}", killHint);
  return line;
}

}  // namespace qel::install
