#pragma once

#include <ostream>

#include "exec/command.h"

namespace qel::exec {

// Runs programs on the host where the installer runs. It is the only place that starts child
// processes: the SSH runner starts its client program through it too.
//
// A program is looked up on the installer's own PATH (a PATH in Command::env reaches only the
// child's environment). It runs in a process group of its own with an empty signal mask and default
// signal dispositions, so the installer's blocked SIGINT/SIGTERM do not leak into it; cancellation
// kills the whole group with SIGKILL.
class LocalExecutor final : public Executor {
 public:
  explicit LocalExecutor(bool dryRunSwitch = false, std::ostream* dryRunOut = nullptr)
      : dryRun(dryRunSwitch), out(dryRunOut) {}

  Outcome run(std::stop_token stop, const Command& command) override;

  // Describe commands ("[dry-run] [a b c]\n") instead of running them, answering with status 0;
  // queries still run.
  bool dryRun = false;
  // Where the dry-run description is also written; null means it is only returned.
  std::ostream* out = nullptr;
};

}  // namespace qel::exec
