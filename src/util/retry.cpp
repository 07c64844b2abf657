/*
 * Checks for cancellation only after an attempt has asked for another, so the first call happens
 * even when stop was already requested.
 */
#include "util/retry.h"

#include "util/cancel.h"

namespace qel {

Error retry(std::stop_token stop, int attempts, std::chrono::milliseconds pause,
            const std::function<Attempt(int number)>& attempt, int growth) {
  for (int number = 1;; ++number, pause *= growth) {
    if (attempt(number) == Attempt::kFinal || number >= attempts) return {};
    // Needed for a zero pause, which skips sleepFor.
    if (stop.stop_requested()) return kCancelled;
    if (pause > std::chrono::milliseconds::zero() && sleepFor(stop, pause)) return kCancelled;
  }
}

}  // namespace qel
