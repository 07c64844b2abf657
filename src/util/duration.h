#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.h"

namespace qel {

// A duration written as Go writes them: one or more decimal numbers, each with an optional
// fraction and a unit ("ns", "us", "µs", "ms", "s", "m", "h"), as in "90s", "2m", "1m30s",
// "1.5h"; a lone "0" is zero. Parts below a millisecond are dropped. A negative or unreadable
// text is refused.
Expected<std::chrono::milliseconds> parseDuration(std::string_view text);

// Whole seconds in the shortest form that states them: "0s", "12s", "1m30s", "2m", "1h5m".
std::string formatDuration(std::chrono::seconds duration);

}  // namespace qel
