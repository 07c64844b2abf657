#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>

#include "config/vars.h"
#include "exec/debugger.h"
#include "install/modules.h"
#include "install/results.h"
#include "platform/platform_info.h"
#include "util/error.h"

namespace qel::install {

// How a step ended.
enum class StepOutcome { kUpdated, kUnchanged, kFailed, kSkipped };

// Told of every step as it starts and ends (a step that a dry run leaves out only ends); the run
// keeps each target's counts and its progress display with it.
class StepObserver {
 public:
  virtual ~StepObserver() = default;
  virtual void stepStarted(std::string_view name) = 0;
  virtual void stepEnded(StepOutcome outcome) = 0;
};

// Everything an installer needs for one component on one target.
struct Context {
  std::stop_token stop;
  std::string targetName;
  platform::PlatformInfo platform;
  config::Vars vars;
  Modules modules;
  // One for the whole run, shared by every Context; created on first use when null.
  std::shared_ptr<Results> results;
  // Null when nobody keeps count.
  std::shared_ptr<StepObserver> steps;
  // Attempts and pause of the Server API login; zero or less means 60 and 5 seconds.
  int apiAttempts = 0;
  std::chrono::milliseconds apiDelay{0};
  // Where the Server's HTTP API answers, as seen from the target; tests point it elsewhere.
  std::string apiBaseURL = "https://localhost:8181";
  // The pause after each failed firewalld readiness test; tests shorten it.
  std::chrono::milliseconds firewallPause = std::chrono::seconds(1);
  bool dryRun = false;
  std::shared_ptr<exec::Debugger> debug;
  // Where the report goes; null means standard output.
  std::ostream* out = nullptr;

  using StepFunction = std::function<Change()>;

  // Runs one named step: prints its header and its outcome line, and wraps its error with the
  // step name.
  Error step(const std::string& name, const StepFunction& body);
  // Reports a step that a dry run leaves out because it would change the target or a peer and no
  // query can tell its outcome.
  void skippedInDryRun(std::string_view name);
  void setVar(const std::string& name, Value value);
  // Records value under key in the run's results for component, for the components after it.
  void record(const std::string& component, const std::string& key, Value value);
  std::ostream& output() const;
};

// A copy of the variables as the plain map that the trace takes.
ValueMap varsMap(const config::Vars& vars);

}  // namespace qel::install
