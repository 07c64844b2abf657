#include "app/run_ledger.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

namespace qel::app {
namespace {

// The outcome's numeric value is its place in a run's counts, so the enum and the size of counts
// must agree.
std::size_t countIndex(install::StepOutcome outcome) { return static_cast<std::size_t>(outcome); }

// The cast cuts toward zero: 1.9 seconds shows as 1.
long wholeSeconds(RunLedger::Clock::duration elapsed) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

}  // namespace

RunLedger::TargetRun::TargetRun(RunLedger& ledger, std::string name)
    : ledger_(ledger), name_(std::move(name)), started_(Clock::now()), activitySince_(started_) {}

void RunLedger::TargetRun::stepStarted(std::string_view name) {
  std::lock_guard lock(ledger_.mutex_);
  activity_ = name;
  activitySince_ = Clock::now();
}

void RunLedger::TargetRun::stepEnded(install::StepOutcome outcome) {
  std::lock_guard lock(ledger_.mutex_);
  ++counts_[countIndex(outcome)];
  activity_.clear();
  activitySince_ = Clock::now();
}

void RunLedger::TargetRun::finish(TargetEnding ending) {
  std::lock_guard lock(ledger_.mutex_);
  running_ = false;
  ending_ = ending;
  ended_ = Clock::now();
}

RunLedger::RunLedger(std::vector<std::string> planned) : planned_(std::move(planned)) {}

std::shared_ptr<RunLedger::TargetRun> RunLedger::start(const std::string& target) {
  auto run = std::make_shared<TargetRun>(*this, target);
  std::lock_guard lock(mutex_);
  runs_.push_back(run);
  return run;
}

std::string RunLedger::status(Clock::time_point now, bool parallel) const {
  std::lock_guard lock(mutex_);
  const TargetRun* longest = nullptr;
  int running = 0;
  int done = 0;
  int failed = 0;
  for (const auto& run : runs_) {
    if (run->running_) {
      ++running;
      if (longest == nullptr || run->activitySince_ < longest->activitySince_) longest = run.get();
    } else if (run->ending_ >= TargetEnding::kCancelled) {
      ++failed;
    } else {
      ++done;
    }
  }
  if (longest == nullptr) return {};
  std::string activity =
      fmt::format("[{}] {} {}s", longest->name_,
                  longest->activity_.empty() ? std::string_view("preparing") : longest->activity_,
                  wholeSeconds(now - longest->activitySince_));
  if (!parallel) return activity;
  return fmt::format("{} running, {} done, {} failed; longest: {}", running, done, failed,
                     activity);
}

std::vector<TargetSummary> RunLedger::summaries() const {
  std::lock_guard lock(mutex_);
  std::vector<TargetSummary> summaries;
  std::map<std::string, std::size_t> index;
  // Runs the deployments meant for each target, less those that started.
  std::vector<std::size_t> unstarted;
  for (const std::string& name : planned_) {
    auto [at, added] = index.emplace(name, summaries.size());
    if (added) {
      summaries.push_back(TargetSummary{.name = name});
      unstarted.push_back(0);
    }
    ++unstarted[at->second];
  }
  for (const auto& run : runs_) {
    std::size_t at = index.at(run->name_);
    --unstarted[at];
    TargetSummary& summary = summaries[at];
    summary.started = true;
    summary.updated += run->counts_[countIndex(install::StepOutcome::kUpdated)];
    summary.unchanged += run->counts_[countIndex(install::StepOutcome::kUnchanged)];
    summary.failed += run->counts_[countIndex(install::StepOutcome::kFailed)];
    summary.skipped += run->counts_[countIndex(install::StepOutcome::kSkipped)];
    summary.wallTime += (run->running_ ? Clock::now() : run->ended_) - run->started_;
    summary.ending = std::max(summary.ending, run->ending_);
  }
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    if (summaries[i].started && unstarted[i] > 0) {
      summaries[i].ending = std::max(summaries[i].ending, TargetEnding::kStopped);
    }
  }
  return summaries;
}

}  // namespace qel::app
