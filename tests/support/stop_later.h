#pragma once

#include <chrono>
#include <stop_token>
#include <thread>

namespace qel::testing {

// Cancels a run from another thread after a delay, as Ctrl-C does, and tells how long the run went
// on after that.
class StopLater {
 public:
  explicit StopLater(std::chrono::milliseconds delay)
      : thread_([this, delay] {
          std::this_thread::sleep_for(delay);
          stoppedAt_ = std::chrono::steady_clock::now();
          source_.request_stop();
        }) {}

  std::stop_token token() const { return source_.get_token(); }

  // The time from the stop request until this call, made once the run has ended.
  std::chrono::milliseconds sinceStop() {
    const auto now = std::chrono::steady_clock::now();
    thread_.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - stoppedAt_);
  }

 private:
  std::stop_source source_;
  std::chrono::steady_clock::time_point stoppedAt_;
  std::jthread thread_;
};

}  // namespace qel::testing
