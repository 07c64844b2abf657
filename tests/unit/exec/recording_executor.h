#pragma once

#include <stop_token>
#include <vector>

#include "exec/command.h"

namespace qel::exec {

// Keeps the command it is given instead of running anything.
class RecordingExecutor final : public Executor {
 public:
  Outcome run(std::stop_token, const Command& command) override {
    commands.push_back(command);
    return {Result{"out", "err", 7}, Error()};
  }
  std::vector<Command> commands;
};

}  // namespace qel::exec
