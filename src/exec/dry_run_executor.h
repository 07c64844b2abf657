#pragma once

#include <memory>
#include <stop_token>

#include "exec/command.h"

namespace qel::exec {

// The runner of a dry run: queries go to next and run for real, every other command is only
// described: it answers with a described result (status 0, nothing on either stream), which the
// trace shows as the command that would have run. next must not be null.
class DryRunExecutor final : public Executor {
 public:
  explicit DryRunExecutor(std::shared_ptr<Executor> next) : next_(std::move(next)) {}

  Outcome run(std::stop_token stop, const Command& command) override;
  bool dryRun() const override { return true; }

 private:
  std::shared_ptr<Executor> next_;
};

}  // namespace qel::exec
