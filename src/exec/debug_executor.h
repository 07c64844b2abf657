#pragma once

#include <memory>
#include <string>

#include "exec/command.h"
#include "exec/trace_sink.h"

namespace qel::exec {

// Traces every command of next: its start before it runs and its outcome after, whatever that
// is. The outcome is passed back unchanged.
class DebugExecutor final : public Executor {
 public:
  // kind names the runner in the trace ("local", "ssh"); empty means "command". next must not be
  // null; a null debug traces nothing.
  DebugExecutor(std::string kind, std::shared_ptr<Executor> next, std::shared_ptr<TraceSink> debug);

  Outcome run(std::stop_token stop, const Command& command) override;
  bool dryRun() const override { return next_->dryRun(); }

 private:
  std::string kind_;
  std::shared_ptr<Executor> next_;
  std::shared_ptr<TraceSink> debug_;
};

}  // namespace qel::exec
