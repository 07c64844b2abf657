/*
 * Sleeps on a condition that nothing signals, so only the timeout or the stop token ends the wait,
 * and the token decides the result.
 */
#include "util/cancel.h"

#include <condition_variable>
#include <mutex>

namespace qel {

const Error kCancelled("context canceled");

bool sleepFor(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  return wake.wait_for(lock, stop, duration, [] { return false; }) || stop.stop_requested();
}

}  // namespace qel
