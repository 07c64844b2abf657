#include "install/context.h"

#include <iostream>

#include <fmt/format.h>
#include <fmt/ostream.h>

namespace qel::install {

Error Context::step(const std::string& name, const StepFunction& body) {
  fmt::print(output(), "\nSTEP [{}]\n", name);
  exec::debugOrNoop(debug)->step(name, targetName, varsMap(vars));
  if (steps) steps->stepStarted(name);
  Change change = body();
  if (change.error) {
    if (steps) steps->stepEnded(StepOutcome::kFailed);
    fmt::print(output(), "failed: [{}] {}\n", targetName, name);
    return Error::wrap(name, change.error);
  }
  if (steps) steps->stepEnded(change.changed ? StepOutcome::kUpdated : StepOutcome::kUnchanged);
  fmt::print(output(), "{}: [{}] {}\n", change.changed ? "updated" : "unchanged", targetName, name);
  return {};
}

void Context::setVar(const std::string& name, Value value) { vars.set(name, std::move(value)); }

void Context::record(const std::string& component, const std::string& key, Value value) {
  if (!results) results = std::make_shared<Results>();
  results->record(component, key, std::move(value));
}

void Context::skippedInDryRun(std::string_view name) {
  if (steps) steps->stepEnded(StepOutcome::kSkipped);
  fmt::print(output(), "skipped: [{}] {} (dry-run)\n", targetName, name);
}

std::ostream& Context::output() const { return out ? *out : std::cout; }

ValueMap varsMap(const config::Vars& vars) { return vars.entries(); }

}  // namespace qel::install
