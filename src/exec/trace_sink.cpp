#include "exec/trace_sink.h"

namespace qel::exec {

std::shared_ptr<TraceSink> traceOrNone(const std::shared_ptr<TraceSink>& debug) {
  static const auto noop = std::make_shared<NoTrace>();
  return debug ? debug : noop;
}

}  // namespace qel::exec
