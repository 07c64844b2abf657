#include "exec/debug_executor.h"

namespace qel::exec {

DebugExecutor::DebugExecutor(std::string kind, std::shared_ptr<Executor> next,
                             std::shared_ptr<TraceSink> debug)
    : kind_(kind.empty() ? "command" : std::move(kind)),
      next_(std::move(next)),
      debug_(traceOrNone(debug)) {}

Outcome DebugExecutor::run(std::stop_token stop, const Command& command) {
  debug_->commandStart(kind_, command);
  Outcome outcome = next_->run(std::move(stop), command);
  debug_->commandResult(kind_, command, outcome.result, outcome.error);
  return outcome;
}

}  // namespace qel::exec
