#pragma once

#include <ostream>

#include "exec/command.h"

namespace qel::exec {

// Runs each command to its end as a LocalProcess on the host where the installer runs: the SSH
// runner starts its client program through it too. Cancellation kills the command's whole process
// group with SIGKILL.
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
