#pragma once

#include <string>

#include "run/run_options.h"
#include "util/cancel.h"
#include "util/error.h"

namespace qel::run {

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

}  // namespace detail

}  // namespace qel::run
