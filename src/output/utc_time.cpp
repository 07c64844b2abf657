/*
 * Converts between time points and the fixed UTC text form, using gmtime_r and timegm so that the
 * machine's time zone plays no part.
 */
#include "output/utc_time.h"

#include <ctime>

#include <fmt/format.h>
#include <re2/re2.h>

namespace qel::output {

std::string utcTime(std::chrono::system_clock::time_point at) {
  const auto sinceEpoch = at.time_since_epoch();
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch)));
  // Both parts are cut from the same duration, so they fit together: 3.0459 seconds past the
  // minute gives "03" and "045".
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
}

std::optional<std::chrono::system_clock::time_point> parseUtcTime(std::string_view text) {
  static const RE2 kForm(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z)");
  std::tm utc{};
  int millis = 0;
  if (!RE2::FullMatch(text, kForm, &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                      &utc.tm_min, &utc.tm_sec, &millis)) {
    return std::nullopt;
  }
  // std::tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(::timegm(&utc)) + std::chrono::milliseconds(millis);
}

}  // namespace qel::output
