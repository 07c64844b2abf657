#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "config/vars.h"
#include "events/run_events.h"
#include "exec/trace_sink.h"
#include "install/modules.h"
#include "install/results.h"
#include "platform/platform_info.h"
#include "util/error.h"

namespace qel::install {

// Everything an installer needs for one component on one target.
struct Context {
  // The run's stop: once requested no step starts and waits end; the commands under way finish
  // unless the run is killed, which the executor and the HTTP module see for themselves.
  std::stop_token stop;
  // The run of the target and the component, as the events name them.
  events::TargetRef target;
  std::string component;
  platform::PlatformInfo platform;
  config::Vars vars;
  Modules modules;
  // One for the whole run, shared by every Context; created on first use when null.
  std::shared_ptr<Results> results;
  // Where the steps and notes are told; null when nobody listens.
  std::shared_ptr<events::RunEvents> events;
  // Attempts and pause of the Server API login; zero or less means 60 and 5 seconds.
  int apiAttempts = 0;
  std::chrono::milliseconds apiDelay{0};
  // Where the Server's HTTP API answers, as seen from the target; tests point it elsewhere.
  std::string apiBaseURL = "https://localhost:8181";
  // The pause after each failed firewalld readiness test; tests shorten it.
  std::chrono::milliseconds firewallPause = std::chrono::seconds(1);
  // The pause between two samples of a service's health gate; tests shorten it.
  std::chrono::milliseconds healthPause = std::chrono::seconds(1);
  std::shared_ptr<exec::TraceSink> debug;
  // The steps of this component that updated the target so far, in order, the routine ones aside.
  std::vector<std::string> updatedSteps{};
  // Lines the running step shows under its verdict (a failed health gate's journal), masked; the
  // step hands them on when it ends.
  std::vector<std::string> stepOutput{};

  // Whether the target's executor only describes what would change it: what an installer needs to
  // leave out the steps whose outcome no query can tell.
  bool dryRun() const { return modules.exec && modules.exec->dryRun(); }

  using StepFunction = std::function<Change()>;

  // Runs one named step: tells its start and its outcome with the changes recorded while it ran,
  // and wraps its error with the step name. Once stop is requested no step starts: the call
  // returns kCancelled and tells nothing.
  Error step(const std::string& name, const StepFunction& body);
  // A step that updates on every run (the package metadata refresh), so that its update is told
  // as no change to the host.
  Error routineStep(const std::string& name, const StepFunction& body);
  // Reports a step that a dry run leaves out because it would change the target or a peer and no
  // query can tell its outcome; nothing once stop is requested.
  void skippedInDryRun(std::string_view name);
  // Tells a line of what the installer found or does between its steps; fields name the values in
  // it that a reader may want on their own.
  void note(std::string text, std::map<std::string, std::string> fields = {});
  void setVar(const std::string& name, Value value);
  // The component on the target's run, as its events name it.
  events::ComponentRef where() const { return {.target = target, .component = component}; }
  // Records value under key in the run's results for component, for the components after it.
  void record(const std::string& component, const std::string& key, Value value);
};

}  // namespace qel::install
