#include "events/run_events.h"

#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "util/duration.h"

namespace qel::events {
namespace {

// The place of ending in the order of moreSevere, best first.
int severity(TargetEnding ending) {
  switch (ending) {
    case TargetEnding::kCompleted:
      return 0;
    case TargetEnding::kHalted:
      return 1;
    case TargetEnding::kCancelled:
      return 2;
    case TargetEnding::kFailed:
      return 3;
  }
  return 0;
}

// The fields of a rollback's note: the package, and the versions it went from and to.
constexpr const char* kRolledBackField = "rolled_back";
constexpr const char* kRolledBackFromField = "rolled_back_from";
constexpr const char* kRolledBackToField = "rolled_back_to";

// Every state with its word, one place for all of them.
constexpr std::pair<TargetState, std::string_view> kStateWords[] = {
    {TargetState::kOk, "ok"},
    {TargetState::kStopped, "stopped"},
    {TargetState::kCancelled, "cancelled"},
    {TargetState::kFailed, "failed"},
    {TargetState::kNotStarted, "not started"},
    {TargetState::kNotSelected, "not selected"},
};

constexpr std::pair<HaltReason, std::string_view> kHaltWords[] = {
    {HaltReason::kFailure, "failure"},
    {HaltReason::kBudget, "budget"},
    {HaltReason::kStop, "stop"},
};

TargetState stateOfEnding(TargetEnding ending) {
  switch (ending) {
    case TargetEnding::kCompleted:
      return TargetState::kOk;
    case TargetEnding::kHalted:
      return TargetState::kStopped;
    case TargetEnding::kCancelled:
      return TargetState::kCancelled;
    case TargetEnding::kFailed:
      return TargetState::kFailed;
  }
  return TargetState::kFailed;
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

bool changesTarget(const StepEnded& step) {
  return step.outcome == StepOutcome::kUpdated && !step.routine;
}

std::string_view haltWord(HaltReason reason) {
  for (const auto& [named, word] : kHaltWords) {
    if (named == reason) return word;
  }
  return "";
}

std::optional<HaltReason> haltNamed(std::string_view word) {
  for (const auto& [reason, named] : kHaltWords) {
    if (named == word) return reason;
  }
  return std::nullopt;
}

std::optional<StepOutcome> verdictNamed(std::string_view word) {
  for (StepOutcome outcome : {StepOutcome::kUpdated, StepOutcome::kUnchanged, StepOutcome::kFailed,
                              StepOutcome::kSkipped}) {
    if (verdictWord(outcome) == word) return outcome;
  }
  return std::nullopt;
}

std::optional<TargetEnding> endingNamed(std::string_view word) {
  for (TargetEnding ending : {TargetEnding::kCompleted, TargetEnding::kHalted,
                              TargetEnding::kCancelled, TargetEnding::kFailed}) {
    if (endingWord(ending) == word) return ending;
  }
  return std::nullopt;
}

std::map<std::string, std::string> rolledBackFields(const RolledBack& rolledBack) {
  return {{kRolledBackField, rolledBack.package},
          {kRolledBackFromField, rolledBack.from},
          {kRolledBackToField, rolledBack.to}};
}

Note connectRetryNote(const TargetRef& target, const exec::ConnectRetry& retry) {
  return {.where = {.target = target},
          .text = fmt::format("retrying: [{}] connect ({} of {}): {}", target.name, retry.number,
                              retry.retries, retry.reason),
          .fields = {{"retrying", "connect"},
                     {"retry", std::to_string(retry.number)},
                     {"retries", std::to_string(retry.retries)},
                     {"reason", retry.reason}}};
}

std::optional<RolledBack> rolledBackIn(const Note& note) {
  auto field = [&note](const char* name) {
    auto found = note.fields.find(name);
    return found == note.fields.end() ? std::string() : found->second;
  };
  if (!note.fields.contains(kRolledBackField)) return std::nullopt;
  return RolledBack{.package = field(kRolledBackField),
                    .from = field(kRolledBackFromField),
                    .to = field(kRolledBackToField)};
}

std::string_view endingWord(TargetEnding ending) { return stateWord(stateOfEnding(ending)); }

std::string_view stateWord(TargetState state) {
  for (const auto& [named, word] : kStateWords) {
    if (named == state) return word;
  }
  return "";
}

std::optional<TargetState> stateNamed(std::string_view word) {
  for (const auto& [state, named] : kStateWords) {
    if (named == word) return state;
  }
  return std::nullopt;
}

TargetState stateOf(const TargetSummary& target) {
  if (target.started) return stateOfEnding(target.ending);
  return target.selected ? TargetState::kNotStarted : TargetState::kNotSelected;
}

bool retryReruns(TargetState state) {
  return state != TargetState::kOk && state != TargetState::kNotSelected;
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

}  // namespace qel::events
