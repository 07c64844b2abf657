#pragma once

#include <memory>

#include "config/deployment.h"
#include "config/target.h"
#include "events/run_events.h"
#include "exec/shared_connections.h"
#include "install/results.h"
#include "run/failure_policy.h"
#include "run/run_options.h"
#include "run/variables_resolver.h"
#include "trace/learned_secrets.h"
#include "util/cancel.h"
#include "util/error.h"

namespace qel::run {

// How a target's components ended: the error that ended them, and whether the run halted before
// all of them ran.
struct [[nodiscard]] TargetOutcome {
  Error error;
  bool halted = false;
};

// What every target's installation shares with the run.
struct TargetInstallShared {
  StopStages stop{};
  const Options* options = nullptr;
  std::shared_ptr<trace::LearnedSecrets> secrets{};
  std::shared_ptr<install::Results> results{};
  std::shared_ptr<events::RunEvents> events{};
  VariablesResolver* variables = nullptr;
  exec::SharedConnections* connections = nullptr;
  // Tells whether the run starts nothing more.
  const FailurePolicy* failures = nullptr;
  // The sudo password of the elevated targets that have no qeli_elevate_password; empty when the
  // operator gave none.
  std::string elevatePassword{};
};

// Opens target and installs the deployment's components on it, one after another, until one
// fails, the run halts (the outcome is halted when a component was left out for another target's
// failure) or it is stopped (a component that a stop leaves out cancels the target). The trace of
// the target's run goes where its lines go.
TargetOutcome installComponentsOn(const TargetInstallShared& shared,
                                  const config::Deployment& deployment,
                                  const config::Target& target, const events::TargetRef& ref);

}  // namespace qel::run
