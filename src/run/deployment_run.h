#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "config/component_name.h"
#include "events/run_events.h"
#include "install/context.h"
#include "run/run_selection.h"
#include "trace/learned_secrets.h"
#include "util/cancel.h"
#include "util/error.h"
#include "util/file_system.h"

namespace qel::run {

struct Options {
  // Empty means deployment.yml beside the program.
  std::string deploymentPath{};
  // Empty means the defaults directory beside the program.
  std::string defaultsDir{};
  bool dryRun = false;
  bool debug = false;
  // Whether each step's report line is followed by what it changed or would change, masked; the
  // step events carry it too.
  bool diff = false;
  // Server API login attempts and the pause between them; zero or less means 60 and 5 seconds.
  int apiAttempts = 0;
  std::chrono::milliseconds apiDelay{0};
  // Reads the deployment, defaults and settings files; null means the local file system.
  std::shared_ptr<FileSystem> configFS{};
  // The report, the component headers, the trace and the recap; null means standard output.
  std::ostream* out = nullptr;
  // Whether standard error shows a live progress line; only for a terminal.
  bool progressLine = false;
  // The program's version, as the run's first event tells it.
  std::string version{};
  // Exit status 2 for a run that succeeded and changed something (or would, in a dry run).
  bool detailedExitCode = false;
  // Readers of the run's events besides the report, the recap and the progress line.
  std::vector<std::shared_ptr<events::RunEvents>> readers{};
  // How the operator ends the commands still running after a stop ("Ctrl-C again to kill"), asked
  // when the stop comes; null when nobody can.
  std::function<std::string()> killHint{};
  // The targets the run takes (-limit, -retry); null means every one.
  std::shared_ptr<const RunSelection> selection{};
  // The events file as given, for the line that says how to retry what is left; empty when the
  // run writes none.
  std::string eventsPath{};
  // The secrets the trace learns, shared with readers that mask their texts; the run learns them
  // even without the trace when there are such readers. Null gives the run a set of its own.
  std::shared_ptr<trace::LearnedSecrets> secrets{};
};

// How a run ended: its exit status (0, 1 on failure, 2 for a change with detailedExitCode) and its
// error, which mentions the cancellation when the run was stopped.
struct RunOutcome {
  int exitStatus = 0;
  Error error;
};

// Carries out every deployment of the deployment file in file order. A deployment runs its
// targets one at a time, or up to its parallel count at once, each target's components in order,
// in the batches it names. Without a failure budget the first error ends the run: no target starts
// after it, and a target running beside the one that failed finishes the component it is in. With
// one, failures within it leave the run going and later deployments pass the failed targets over;
// the failure that exceeds it ends the run the same way. What was done before stays done. Once the
// file has been read, the run ends with the recap of its targets, however it ends. Its events start
// with the run's start and end with its end, whatever happens in between.
//
// A stop starts nothing new and tells what it waits for; the steps under way end as they end,
// unless stop.kill ends their commands. Targets that ended by themselves keep their ending, the
// ones the stop ended are cancelled.
RunOutcome run(StopStages stop, const Options& options);

// Pieces of the run, open to the tests.
namespace detail {

// The exit status of a run that ended with error, changed something or not.
int exitStatus(const Error& error, bool changed, bool detailedExitCode);

// path itself when given, else deployment.yml beside the running program.
Expected<std::string> resolveDeploymentPath(const std::string& path);
// dir itself when given, else the defaults directory beside the running program.
Expected<std::string> resolveDefaultsDir(const std::string& dir);

std::string deploymentPathForExecutable(const std::string& executable);
std::string defaultsDirForExecutable(const std::string& executable);

}  // namespace detail

}  // namespace qel::run
