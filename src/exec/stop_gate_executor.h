#pragma once

#include <memory>
#include <stop_token>

#include "exec/command.h"

namespace qel::exec {

// Lets a run's stop keep commands from starting without ending the ones that run: a command asked
// for once stop was requested is refused with kCancelled, and one that started runs on until it
// ends or kill is requested. next must not be null.
class StopGateExecutor final : public Executor {
 public:
  StopGateExecutor(std::shared_ptr<Executor> next, std::stop_token kill)
      : next_(std::move(next)), kill_(std::move(kill)) {}

  Outcome run(std::stop_token stop, const Command& command) override;
  bool dryRun() const override { return next_->dryRun(); }

 private:
  std::shared_ptr<Executor> next_;
  std::stop_token kill_;
};

}  // namespace qel::exec
