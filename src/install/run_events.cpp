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

}  // namespace qel::install
