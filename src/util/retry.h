#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "util/error.h"

namespace qel {

// What an attempt tells retry: stop here (it succeeded, or failed for good), or try again.
enum class Attempt { kFinal, kAgain };

// Calls attempt with the numbers 1, 2, ... until it returns kFinal or attempts calls have been
// made, pausing between two calls for pause (none when it is zero or less), the pause growing
// growth times after each. The attempt keeps what it needs of its outcome. Cancellation ends the
// retries at once with kCancelled, also in the middle of a pause; otherwise the result is empty.
Error retry(std::stop_token stop, int attempts, std::chrono::milliseconds pause,
            const std::function<Attempt(int number)>& attempt, int growth = 1);

}  // namespace qel
