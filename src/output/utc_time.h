#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qel::output {

// at in UTC with milliseconds, as the events file writes every moment: 2026-12-17T12:02:03.045Z.
std::string utcTime(std::chrono::system_clock::time_point at);

// The moment that text in that form names; none for any other text.
std::optional<std::chrono::system_clock::time_point> parseUtcTime(std::string_view text);

}  // namespace qel::output
