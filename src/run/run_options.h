#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "events/run_events.h"
#include "events/target_streams.h"
#include "run/host_keys/host_key_check.h"
#include "run/run_ledger.h"
#include "run/run_selection.h"
#include "trace/learned_secrets.h"
#include "util/file_system.h"

namespace qel::run {

// What the operator asked of a run, and the readers it tells.
struct Options {
  // Empty means deployment.yml beside the program.
  std::string deploymentPath{};
  // Empty means the defaults directory beside the program.
  std::string defaultsDir{};
  // Inventories beyond those the deployment file names (-inventory), as given.
  std::vector<std::string> inventoryPaths{};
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
  // The program's version, as the run's first event tells it.
  std::string version{};
  // Exit status 2 for a run that succeeded and changed something (or would, in a dry run).
  bool detailedExitCode = false;
  // Readers of the run's events (the report, the machine-readable files), told after the ledger in
  // the order given.
  std::vector<std::shared_ptr<events::RunEvents>> readers{};
  // Where each target's trace goes (the report, which keeps it beside the target's lines); null
  // means standard output.
  std::shared_ptr<events::TargetStreams> traceStreams{};
  // The run's account of its targets, which hears the events first; shared with whoever reads it
  // while the run goes (the progress line). Null gives the run one of its own.
  std::shared_ptr<RunLedger> ledger{};
  // How the operator ends the commands still running after a stop ("Ctrl-C again to kill"), asked
  // when the stop comes; null when nobody can.
  std::function<std::string()> killHint{};
  // The targets the run takes (-limit, -retry); null means every one.
  std::shared_ptr<const RunSelection> selection{};
  // The secrets the trace learns, shared with readers that mask their texts with them; given, the
  // run learns them even without the trace. Null gives the run a set of its own, learnt only for
  // the trace or the recorded changes.
  std::shared_ptr<trace::LearnedSecrets> secrets{};
  // Whether the selected targets' host keys are checked before the run, and how new ones are taken.
  HostKeyOptions hostKeys{};
  // Asks the operator once, before any target starts, for the sudo password of the elevated SSH
  // targets that have no qeli_elevate_password, giving up at stop; null when it is not asked.
  std::function<std::optional<std::string>(std::stop_token)> askElevatePassword{};
};

}  // namespace qel::run
