#pragma once

#include <chrono>
#include <stop_token>

#include "util/error.h"

namespace qel {

// The error of an operation that was not carried out because the run was cancelled.
extern const Error kCancelled;

// Waits for the duration or until stop is requested, whichever comes first. Returns true when the
// wait was cut short by cancellation (also when stop was already requested).
bool sleepFor(std::stop_token stop, std::chrono::milliseconds duration);

}  // namespace qel
