#pragma once

#include <ostream>

#include "events/run_events.h"

namespace qel::events {

// Where the text of a target's run that is no event goes (its trace), so that it stays beside
// the target's other lines.
class TargetStreams {
 public:
  virtual ~TargetStreams() = default;
  virtual std::ostream& streamOf(const TargetRef& target) = 0;
};

}  // namespace qel::events
