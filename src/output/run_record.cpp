/*
 * Builds a RunRecord by appending an entry when something starts and completing it when it ends.
 * Target runs are found again through runIndex_, which targetStarted fills, so later events for a
 * run number that never started are dropped. Components and steps are matched by position, the
 * last one in their run being the one that ends. Start times come from now_, while durations come
 * from the events.
 */
#include "output/run_record.h"

#include <utility>

#include "output/diff_lines.h"

namespace qel::output {
namespace {

// Cuts off what is finer than a millisecond: 1999 microseconds become 1 ms.
std::chrono::milliseconds millis(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration);
}

}  // namespace

RunRecorder::RunRecorder(std::shared_ptr<trace::LearnedSecrets> secrets,
                         std::function<WallTime()> now)
    : secrets_(std::move(secrets)), now_(std::move(now)) {}

void RunRecorder::runStarted(const events::RunStarted& run) { record_.started = run; }

void RunRecorder::deploymentStarted(const events::DeploymentEvent& deployment) {
  record_.deployments.push_back(
      {.index = deployment.index, .start = now_(), .parallel = deployment.parallel});
}

void RunRecorder::batchStarted(const events::BatchEvent& batch) {
  record_.batches.push_back({.batch = batch, .start = now_()});
}

void RunRecorder::targetStarted(const events::TargetRef& target) {
  // The size before the push is the index of the entry about to be added, so this line has to come
  // first.
  runIndex_[target.run] = record_.runs.size();
  record_.runs.push_back({.target = target.name, .deployment = target.deployment, .start = now_()});
}

void RunRecorder::targetEnded(const events::TargetEnded& target) {
  RecordedTargetRun* run = runOf(target.target);
  if (run == nullptr) return;
  run->ending = target.ending;
  run->error = masked(target.error);
  run->duration = millis(target.duration);
}

void RunRecorder::componentStarted(const events::ComponentRef& component) {
  RecordedTargetRun* run = runOf(component.target);
  if (run == nullptr) return;
  run->components.push_back({.name = component.component, .start = now_()});
}

void RunRecorder::componentEnded(const events::ComponentEnded& component) {
  RecordedTargetRun* run = runOf(component.where.target);
  // The component's name is not compared: the end goes to the last one started, which relies on
  // the components of one target run not overlapping.
  if (run == nullptr || run->components.empty()) return;
  RecordedComponent& last = run->components.back();
  last.ended = true;
  last.duration = millis(component.duration);
  last.error = masked(component.error);
}

void RunRecorder::stepStarted(const events::StepRef& step) {
  RecordedTargetRun* run = runOf(step.where.target);
  if (run == nullptr) return;
  run->steps.push_back({.component = step.where.component, .name = step.step, .start = now_()});
}

void RunRecorder::stepEnded(const events::StepEnded& step) {
  RecordedTargetRun* run = runOf(step.ref.where.target);
  if (run == nullptr) return;
  // A step a dry run leaves out only ends, so it starts here.
  const bool open =
      !run->steps.empty() && !run->steps.back().outcome && run->steps.back().name == step.ref.step;
  // A step is open when it is the last of its run, has no outcome yet and bears the same name.
  // Otherwise one is added with its start counted back from now: an end at 12:00:05.000 after 1500
  // ms gives a start of 12:00:03.500.
  if (!open) {
    run->steps.push_back({.component = step.ref.where.component,
                          .name = step.ref.step,
                          .start = now_() - millis(step.duration)});
  }
  RecordedStep& ended = run->steps.back();
  ended.duration = millis(step.duration);
  ended.outcome = step.outcome;
  ended.error = masked(step.error);
  ended.diff = diffLines(step.diff);
  ended.packages = step.diff.packages;
  ended.output = step.output;
}

void RunRecorder::runEnded(const events::RunEnded& run) {
  record_.ended = run;
  // The copy above brought the error in as it was, so it is overwritten with its masked form.
  record_.ended->error = masked(run.error);
  record_.endTime = now_();
}

// The pointer leads into record_.runs and holds only until the next targetStarted, whose push may
// move the entries. That is why the map keeps indexes, and why callers look the run up afresh for
// each event.
RecordedTargetRun* RunRecorder::runOf(const events::TargetRef& target) {
  auto found = runIndex_.find(target.run);
  return found == runIndex_.end() ? nullptr : &record_.runs[found->second];
}

}  // namespace qel::output
