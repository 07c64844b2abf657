/*
 * Reads and writes durations as runs of numbers with units. Parsing adds up the parts in 64-bit
 * nanoseconds and cuts to milliseconds only at the end, so small parts still count together:
 * "500us500us" is 1ms. Writing splits whole seconds into hours, minutes and seconds and leaves out
 * those that are zero.
 */
#include "util/duration.h"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "util/format.h"

namespace qel {
namespace {

using Nanoseconds = std::int64_t;

constexpr std::array<std::pair<std::string_view, Nanoseconds>, 7> kUnits{{
    {"ns", 1},
    {"us", 1'000},
    {"\xc2\xb5s", 1'000},  // micro sign
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The unit at the start of text, longest name first so that "ms" is not read as "m".
const std::pair<std::string_view, Nanoseconds>* unitAt(std::string_view text) {
  // Stays null when no unit matches, which the parser takes as an invalid text.
  const std::pair<std::string_view, Nanoseconds>* found = nullptr;
  for (const auto& unit : kUnits) {
    if (text.starts_with(unit.first) &&
        (found == nullptr || unit.first.size() > found->first.size())) {
      found = &unit;
    }
  }
  return found;
}

}  // namespace

Expected<std::chrono::milliseconds> parseDuration(std::string_view text) {
  const Error invalid(fmt::format("invalid duration {}", quote(text)));
  // The one text accepted without a unit; "00" is refused.
  if (text == "0") return std::chrono::milliseconds::zero();
  if (text.empty()) return fail(invalid);
  constexpr Nanoseconds kMax = std::numeric_limits<Nanoseconds>::max();
  Nanoseconds total = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    Nanoseconds whole = 0;
    bool digits = false;
    while (!rest.empty() && isDigit(rest.front())) {
      // Slightly stricter than needed, so that the next digit, at most 9, fits whatever it is.
      if (whole > (kMax - 9) / 10) return fail(invalid);
      whole = whole * 10 + (rest.front() - '0');
      rest.remove_prefix(1);
      digits = true;
    }
    // The fraction's digits as a number over its scale; digits past nanoseconds are dropped.
    Nanoseconds fraction = 0;
    Nanoseconds scale = 1;
    if (!rest.empty() && rest.front() == '.') {
      rest.remove_prefix(1);
      while (!rest.empty() && isDigit(rest.front())) {
        if (scale < 1'000'000'000) {
          fraction = fraction * 10 + (rest.front() - '0');
          scale *= 10;
        }
        rest.remove_prefix(1);
        digits = true;
      }
    }
    const auto* unit = unitAt(rest);
    // Digits may be absent on one side of the point, so ".5s" and "1.s" pass while ".s" does not.
    // A leading minus also ends here, since it is neither a digit nor a unit.
    if (!digits || unit == nullptr) return fail(invalid);
    rest.remove_prefix(unit->first.size());
    if (whole > kMax / unit->second) return fail(invalid);
    // For "1.5h" the fraction is 5 and the scale 10, which adds 5 times 360,000,000,000 ns, half
    // an hour, to the whole hour.
    Nanoseconds part = whole * unit->second + fraction * (unit->second / scale);
    if (part > kMax - total) return fail(invalid);
    total += part;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(total));
}

std::string formatDuration(std::chrono::seconds duration) {
  using namespace std::chrono;
  // Zero needs its own answer because the steps below would leave the text empty; negative
  // durations share it.
  if (duration <= seconds::zero()) return "0s";
  const auto h = duration_cast<hours>(duration);
  // Each smaller unit gets only what the larger ones leave: 5400 seconds are 1h, then 30m, then
  // nothing, giving "1h30m".
  const auto m = duration_cast<minutes>(duration - h);
  const auto s = duration - h - m;
  std::string text;
  if (h.count() > 0) text += fmt::format("{}h", h.count());
  if (m.count() > 0) text += fmt::format("{}m", m.count());
  if (s.count() > 0) text += fmt::format("{}s", s.count());
  return text;
}

}  // namespace qel
