#include "exec/dry_run_executor.h"

namespace qel::exec {

Outcome DryRunExecutor::run(std::stop_token stop, const Command& command) {
  if (command.args.empty()) return {Result{}, Error("empty command")};
  if (command.query) return next_->run(std::move(stop), command);
  return {Result{.described = true}, Error()};
}

}  // namespace qel::exec
