/*
 * Checks stop once before handing the command on, which then runs under kill_ alone.
 */
#include "exec/stop_gate_executor.h"

#include "util/cancel.h"

namespace qel::exec {

Outcome StopGateExecutor::run(std::stop_token stop, const Command& command) {
  if (stop.stop_requested()) return {Result{"", "", -1}, kCancelled};
  return next_->run(kill_, command);
}

}  // namespace qel::exec
