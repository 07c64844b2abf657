#pragma once

#include <chrono>
#include <stop_token>

#include "util/error.h"

namespace qel {

// The error of an operation that was not carried out because the run was cancelled.
extern const Error kCancelled;

// A run stops in two stages. Once stop is requested nothing new starts (no command, step,
// component or target) and waits and retry pauses end at once, while the commands and transfers
// running at that moment go on to their end. Once kill is requested those are ended too. A token
// that can never be stopped leaves its stage out.
struct StopStages {
  std::stop_token stop{};
  std::stop_token kill{};
};

// Waits for the duration or until stop is requested, whichever comes first. Returns true when the
// wait was cut short by cancellation (also when stop was already requested).
bool sleepFor(std::stop_token stop, std::chrono::milliseconds duration);

}  // namespace qel
