/*
 * Checks that parseDuration turns duration texts into milliseconds, that it refuses malformed ones
 * with a message quoting the input, and that formatDuration writes whole seconds in compact form.
 * Each test loops over its own table and shares no state.
 */
#include "util/duration.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using namespace std::chrono_literals;

TEST(DurationTest, ReadsGoDurations) {
  // What is below a millisecond is cut off, not rounded: 999999ns gives 0ms and 1500us gives 1ms.
  struct Case {
    const char* text;
    std::chrono::milliseconds value;
  } cases[] = {
      {"0", 0ms},        {"0s", 0ms},         {"90s", 90s},    {"2m", 2min},
      {"1m30s", 90s},    {"1h5m", 65min},     {"1.5h", 90min}, {"250ms", 250ms},
      {".5s", 500ms},    {"1.s", 1s},         {"1500us", 1ms}, {"1500\xc2\xb5s", 1ms},
      {"999999ns", 0ms}, {"2s500ms", 2500ms}, {"1m0s", 60s},
  };
  for (const Case& c : cases) {
    Expected<std::chrono::milliseconds> value = parseDuration(c.text);
    // Stops the test before a failed result is dereferenced.
    ASSERT_TRUE(value) << c.text << ": " << value.error().message();
    EXPECT_EQ(*value, c.value) << c.text;
  }
}

TEST(DurationTest, RefusesWhatGoRefusesAndNegatives) {
  // The last text is well formed, but its roughly 3.6e20 milliseconds exceed a signed 64-bit
  // count.
  for (const char* text : {"", "1", "s", "1x", "1 s", " 1s", "1s ", "-1s", "+1s", "1.2.3s", ".s",
                           "1sm", "99999999999999h"}) {
    Expected<std::chrono::milliseconds> value = parseDuration(text);
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error().message(), std::string("invalid duration \"") + text + "\"");
  }
}

TEST(DurationTest, WritesTheShortestForm) {
  // Units that are zero are dropped, so 65min has no seconds part.
  struct Case {
    std::chrono::seconds value;
    const char* text;
  } cases[] = {{0s, "0s"},   {12s, "12s"},    {90s, "1m30s"},
               {2min, "2m"}, {65min, "1h5m"}, {3723s, "1h2m3s"}};
  for (const Case& c : cases) EXPECT_EQ(formatDuration(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace qel
