/*
 * Runs an installer's steps through runStep, which brackets the body with a start and an end event
 * and gathers the changes and output lines left in the shared Context meanwhile. Variables,
 * results and notes are handled between or inside steps by the small methods at the end.
 */
#include "install/context.h"

#include <utility>

#include "events/run_event_fan_out.h"
#include "util/cancel.h"

namespace qel::install {
namespace {

// Runs body as the step name, its update counting as a change to the host unless routine. Once
// the run is stopped no step starts.
Error runStep(Context& ctx, const std::string& name, const Context::StepFunction& body,
              bool routine) {
  if (ctx.stop.stop_requested()) return kCancelled;
  events::RunEvents& events = *events::eventsOrNone(ctx.events);
  events::StepRef ref{.where = ctx.where(), .step = name};
  events.stepStarted(ref);
  // Traced before the body runs, so a variable the body sets first shows in the next step's trace.
  exec::traceOrNone(ctx.debug)->step(name, ctx.target.name, ctx.vars.entries());
  const std::shared_ptr<modules::ChangeRecorder>& changes = ctx.modules.changes;
  // What was recorded outside any step (a check) is no step's change.
  if (changes) changes->take();
  // Drops lines added between steps, so the end event carries only this body's output.
  ctx.stepOutput.clear();
  const auto started = std::chrono::steady_clock::now();
  Change change = body();
  events::StepEnded ended{
      .ref = std::move(ref),
      .outcome = change.changed ? events::StepOutcome::kUpdated : events::StepOutcome::kUnchanged,
      .duration = std::chrono::steady_clock::now() - started,
      .routine = routine,
      .diff = changes ? changes->take() : modules::StepDiff{},
      .output = std::exchange(ctx.stepOutput, {})};
  // Tested apart from the error: a body returning changed with an error is listed here, yet its
  // outcome becomes kFailed.
  if (change.changed && !routine) ctx.updatedSteps.push_back(name);
  Error error;
  if (change.error) {
    error = Error::wrap(name, change.error);
    ended.outcome = events::StepOutcome::kFailed;
    ended.error = error.message();
  }
  events.stepEnded(ended);
  return error;
}

}  // namespace

Error Context::step(const std::string& name, const StepFunction& body) {
  return runStep(*this, name, body, false);
}

Error Context::routineStep(const std::string& name, const StepFunction& body) {
  return runStep(*this, name, body, true);
}

void Context::setVar(const std::string& name, Value value) { vars.set(name, std::move(value)); }

void Context::record(const std::string& component, const std::string& key, Value value) {
  // Results created here belong to this Context alone until the pointer is copied; contexts meant
  // to share them need it set beforehand.
  if (!results) results = std::make_shared<Results>();
  results->record(component, key, std::move(value));
}

void Context::skippedInDryRun(std::string_view name) {
  if (stop.stop_requested()) return;
  // Only an end is told, so listeners must accept one without a preceding start.
  events::eventsOrNone(events)->stepEnded({.ref = {.where = where(), .step = std::string(name)},
                                           .outcome = events::StepOutcome::kSkipped});
}

void Context::note(std::string text, std::map<std::string, std::string> fields) {
  events::eventsOrNone(events)->note(
      {.where = where(), .text = std::move(text), .fields = std::move(fields)});
}

}  // namespace qel::install
