#pragma once

#include <chrono>
#include <stop_token>
#include <thread>

#include "util/cancel.h"

namespace qel {

// A stop token that fires once limit has passed. Cleaning up after a run gets one of its own: the
// run's token may be cancelled already, and a peer that does not answer must not hold up the end
// of the run.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : timer_([this, limit](std::stop_token finished) {
          if (!sleepFor(finished, limit)) expired_.request_stop();
        }) {}

  std::stop_token token() const { return expired_.get_token(); }

 private:
  std::stop_source expired_;
  std::jthread timer_;
};

}  // namespace qel
