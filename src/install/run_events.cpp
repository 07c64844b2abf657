#include "install/run_events.h"

namespace qel::install {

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

}  // namespace qel::install
