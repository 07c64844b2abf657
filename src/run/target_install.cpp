#include "run/target_install.h"

#include <chrono>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "install/modules.h"
#include "install/node_installer.h"
#include "install/server_installer.h"
#include "run/target_connection.h"
#include "trace/secret_learner.h"
#include "trace/secret_learning_trace.h"
#include "trace/text_trace.h"

namespace qel::run {
namespace {

// Hands the context to the installer of the component.
Error runInstallerOf(config::ComponentName component, install::Context& context) {
  switch (component) {
    case config::ComponentName::kNode:
      return install::NodeInstaller().run(context);
    case config::ComponentName::kServer:
      return install::ServerInstaller().run(context);
  }
  return Error(fmt::format("unsupported component {}", config::toString(component)));
}

// The trace of one target's run, written where its lines go; without one, a trace that still
// learns the secrets when readers given them or the recorded changes are masked with them.
std::shared_ptr<exec::TraceSink> traceFor(const TargetInstallShared& shared,
                                          const events::TargetRef& ref) {
  const Options& options = *shared.options;
  if (options.debug) {
    std::ostream& out = options.traceStreams ? options.traceStreams->streamOf(ref) : std::cout;
    return std::make_shared<trace::TextTrace>(&out, shared.secrets);
  }
  if (options.secrets || options.diff) {
    return std::make_shared<trace::SecretLearningTrace>(shared.secrets);
  }
  return exec::traceOrNone(nullptr);
}

// Where the target's inventory variables came from and which it left out, for the trace.
void traceInventory(exec::TraceSink& debug, const config::Target& target) {
  if (target.inventoryOrigins.empty() && target.inventoryIgnored.empty()) return;
  ValueMap origins;
  for (const auto& [name, origin] : target.inventoryOrigins) origins[name] = origin;
  Value::List ignored(target.inventoryIgnored.begin(), target.inventoryIgnored.end());
  debug.module("inventory",
               {{"target", target.name}, {"from_inventory", origins}, {"ignored", ignored}});
}

// Installs the component that spec names on target, reached through connection.
Error installComponent(const TargetInstallShared& shared, const config::ComponentSpec& spec,
                       const config::Target& target, const events::TargetRef& ref,
                       const TargetConnection& connection,
                       const std::shared_ptr<exec::TraceSink>& debug) {
  Expected<config::ComponentName> component = config::parseComponentName(spec.name);
  if (!component) return component.error();
  Expected<config::Vars> vars =
      shared.variables->varsFor(*component, spec, target, connection.platform);
  if (!vars) return vars.error();
  // The run's error line is masked with what the run learnt, with a trace or without one.
  trace::SecretLearner(shared.secrets).learnEntries(vars->entries());

  std::string name(config::toString(*component));
  install::Context context{
      .stop = shared.stop.stop,
      .target = ref,
      .component = name,
      .platform = connection.platform,
      .vars = std::move(*vars),
      .modules = install::newModules(connection.exec, connection.fs, connection.remote, debug,
                                     connection.changes, shared.stop.kill),
      .results = shared.results,
      .events = shared.events,
      .apiAttempts = shared.options->apiAttempts,
      .apiDelay = shared.options->apiDelay,
      .debug = debug,
  };
  const events::ComponentRef where{.target = ref, .component = name};
  const auto started = std::chrono::steady_clock::now();
  shared.events->componentStarted(where);
  debug->component(name, target.name, context.vars.entries());
  Error error;
  {
    install::Results::Running running(*shared.results, name, target.name);
    error = runInstallerOf(*component, context);
  }
  shared.events->componentEnded({.where = where,
                                 .error = error ? error.message() : std::string(),
                                 .duration = std::chrono::steady_clock::now() - started});
  return error;
}

}  // namespace

TargetOutcome installComponentsOn(const TargetInstallShared& shared,
                                  const config::Deployment& deployment,
                                  const config::Target& target, const events::TargetRef& ref) {
  std::shared_ptr<exec::TraceSink> debug = traceFor(shared, ref);
  trace::SecretLearner(shared.secrets).learnEntries(target.vars.entries());
  traceInventory(*debug, target);
  config::Vars vars = target.vars;
  if (!shared.elevatePassword.empty() && lacksElevatePassword(target)) {
    vars.set("qeli_elevate_password", shared.elevatePassword);
  }
  Expected<TargetConnection> connection =
      openTarget(shared.stop, target.name, vars, shared.options->dryRun, debug, shared.connections,
                 [&shared, &ref](const exec::ConnectRetry& retry) {
                   shared.events->note(events::connectRetryNote(ref, retry));
                 });
  if (!connection) return {.error = connection.error(), .halted = false};
  if (shared.options->diff) {
    connection->changes = std::make_shared<modules::ChangeRecorder>(shared.secrets);
  }
  for (const config::ComponentSpec& spec : deployment.components) {
    if (shared.stop.stop.stop_requested()) return {.error = kCancelled, .halted = false};
    if (shared.failures->halted()) return {.error = {}, .halted = true};
    if (Error error = installComponent(shared, spec, target, ref, *connection, debug)) {
      return {.error = error, .halted = false};
    }
  }
  return {.error = {}, .halted = false};
}

}  // namespace qel::run
