#pragma once

#include "exec/command.h"

namespace qel::exec {

// Runs each command to its end as a LocalProcess on the host where the installer runs: the SSH
// runner starts its client program through it too. Cancellation kills the command's whole process
// group with SIGKILL.
class LocalExecutor final : public Executor {
 public:
  Outcome run(std::stop_token stop, const Command& command) override;
};

}  // namespace qel::exec
