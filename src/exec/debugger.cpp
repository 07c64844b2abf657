/*
 * Replaces a null debugger with one shared no-op instance, created on the first call.
 */
#include "exec/debugger.h"

namespace qel::exec {

std::shared_ptr<Debugger> debugOrNoop(const std::shared_ptr<Debugger>& debug) {
  static const auto noop = std::make_shared<NoopDebugger>();
  return debug ? debug : noop;
}

}  // namespace qel::exec
