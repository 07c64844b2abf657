#pragma once

#include <chrono>
#include <optional>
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

  // A deadline that also fires when outer does: a bounded step of the run, which the run's stop
  // ends as well.
  Deadline(std::stop_token outer, std::chrono::milliseconds limit) : Deadline(limit) {
    onOuterStop_.emplace(std::move(outer), RequestStop{&expired_});
  }

  std::stop_token token() const { return expired_.get_token(); }

 private:
  struct RequestStop {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };

  std::stop_source expired_;
  std::jthread timer_;
  std::optional<std::stop_callback<RequestStop>> onOuterStop_;
};

}  // namespace qel
