#include "run/run_ledger.h"

#include <map>

namespace qel::run {
namespace {

std::size_t countIndex(events::StepOutcome outcome) { return static_cast<std::size_t>(outcome); }

long wholeSeconds(RunLedger::Clock::duration elapsed) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

}  // namespace

RunLedger::RunLedger(std::vector<std::string> planned) : planned_(std::move(planned)) {}

void RunLedger::plan(std::vector<std::string> planned, std::set<std::string> notSelected) {
  std::lock_guard lock(mutex_);
  planned_ = std::move(planned);
  notSelected_ = std::move(notSelected);
}

void RunLedger::passedOver(const std::string& target, std::size_t deployment) {
  std::lock_guard lock(mutex_);
  passedOver_[target].push_back(deployment + 1);
}

void RunLedger::deploymentStarted(const events::DeploymentEvent& deployment) {
  std::lock_guard lock(mutex_);
  grouped_ = deployment.grouped();
}

void RunLedger::targetStarted(const events::TargetRef& target) {
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  runs_[target.run] = RunRecord{.name = target.name, .started = now, .activitySince = now};
}

void RunLedger::stepStarted(const events::StepRef& step) {
  std::lock_guard lock(mutex_);
  RunRecord* run = runOf(step.where.target.run);
  if (run == nullptr) return;
  run->activity = step;
  run->activitySince = Clock::now();
}

void RunLedger::stepEnded(const events::StepEnded& step) {
  std::lock_guard lock(mutex_);
  RunRecord* run = runOf(step.ref.where.target.run);
  if (run == nullptr) return;
  ++run->counts[countIndex(step.outcome)];
  if (events::changesTarget(step)) changed_ = true;
  run->activity = {};
  run->activitySince = Clock::now();
}

void RunLedger::note(const events::Note& note) {
  std::optional<events::RolledBack> rolledBack = events::rolledBackIn(note);
  const bool restartNeeded = note.fields.contains(events::kRestartNeededField);
  if (!rolledBack && !restartNeeded) return;
  std::lock_guard lock(mutex_);
  RunRecord* run = runOf(note.where.target.run);
  if (run == nullptr) return;
  run->restartNeeded = run->restartNeeded || restartNeeded;
  if (rolledBack) run->rolledBack = std::move(rolledBack);
}

void RunLedger::targetEnded(const events::TargetEnded& target) {
  std::lock_guard lock(mutex_);
  RunRecord* run = runOf(target.target.run);
  if (run == nullptr) return;
  run->running = false;
  run->ending = target.ending;
  run->ended = Clock::now();
}

RunLedger::RunRecord* RunLedger::runOf(std::size_t number) {
  auto found = runs_.find(number);
  return found == runs_.end() ? nullptr : &found->second;
}

events::StepCounts RunLedger::stepsOf(std::size_t run) const {
  std::lock_guard lock(mutex_);
  auto found = runs_.find(run);
  return found == runs_.end() ? events::StepCounts{} : found->second.counts;
}

std::optional<events::RolledBack> RunLedger::rolledBackOf(std::size_t run) const {
  std::lock_guard lock(mutex_);
  auto found = runs_.find(run);
  return found == runs_.end() ? std::nullopt : found->second.rolledBack;
}

bool RunLedger::changedAnything() const {
  std::lock_guard lock(mutex_);
  return changed_;
}

std::optional<events::Progress> RunLedger::progress(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  const RunRecord* longest = nullptr;
  int running = 0;
  int done = 0;
  int failed = 0;
  for (const auto& [number, run] : runs_) {
    if (run.running) {
      ++running;
      if (longest == nullptr || run.activitySince < longest->activitySince) longest = &run;
    } else if (events::moreSevere(run.ending, events::TargetEnding::kHalted)) {
      // A run that the halt left short counts as done, a cancelled one as failed.
      ++failed;
    } else {
      ++done;
    }
  }
  if (longest == nullptr) return std::nullopt;
  return events::Progress{.running = running,
                          .done = done,
                          .failed = failed,
                          .target = longest->name,
                          .step = longest->activity.step,
                          .seconds = wholeSeconds(now - longest->activitySince),
                          .grouped = grouped_};
}

std::vector<events::WaitedStep> RunLedger::runningSteps(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  std::vector<events::WaitedStep> steps;
  for (const auto& [number, run] : runs_) {
    if (run.running && !run.activity.step.empty()) {
      steps.push_back({.ref = run.activity, .running = now - run.activitySince});
    }
  }
  return steps;
}

std::vector<events::TargetSummary> RunLedger::summaries() const {
  std::lock_guard lock(mutex_);
  std::vector<events::TargetSummary> summaries;
  std::map<std::string, std::size_t> index;
  // Runs the deployments meant for each target, less those that started.
  std::vector<std::size_t> unstarted;
  for (const std::string& name : planned_) {
    auto [at, added] = index.emplace(name, summaries.size());
    if (added) {
      summaries.push_back(events::TargetSummary{.name = name});
      unstarted.push_back(0);
    }
    ++unstarted[at->second];
  }
  for (const auto& [number, run] : runs_) {
    std::size_t at = index.at(run.name);
    --unstarted[at];
    events::TargetSummary& summary = summaries[at];
    summary.started = true;
    summary.updated += run.counts[countIndex(events::StepOutcome::kUpdated)];
    summary.unchanged += run.counts[countIndex(events::StepOutcome::kUnchanged)];
    summary.failed += run.counts[countIndex(events::StepOutcome::kFailed)];
    summary.skipped += run.counts[countIndex(events::StepOutcome::kSkipped)];
    summary.wallTime += (run.running ? Clock::now() : run.ended) - run.started;
    summary.ending = events::worseEnding(summary.ending, run.ending);
    summary.restartNeeded = summary.restartNeeded || run.restartNeeded;
    if (run.rolledBack) summary.rolledBack = run.rolledBack;
  }
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    events::TargetSummary& summary = summaries[i];
    summary.selected = !notSelected_.contains(summary.name);
    if (auto passed = passedOver_.find(summary.name); passed != passedOver_.end()) {
      unstarted[i] -= passed->second.size();
      summary.passedOverBy = passed->second;
    }
    if (summary.started && unstarted[i] > 0) {
      summary.ending = events::worseEnding(summary.ending, events::TargetEnding::kHalted);
    }
  }
  return summaries;
}

}  // namespace qel::run
