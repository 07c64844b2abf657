/*
 * Checks how resolveYaml11Scalar gives a plain scalar its value under YAML 1.1 rules. It returns a
 * Value with no way to report an error, so text that fits no rule, or an integer beyond 64 bits,
 * comes back as text.
 */
#include "config/inventory/yaml11_scalar.h"

#include <cmath>

#include <gtest/gtest.h>

#include "util/format.h"

namespace qel::config {
namespace {

TEST(Yaml11ScalarTest, PlainScalarsAsAnsibleLoadsThem) {
  // A leading 0 means octal, so 0777 is 7*64 + 7*8 + 7 = 511, while 09 has no octal reading and
  // stays text. Colons count in sixties: 1:30 is 60 + 30 = 90. Timestamps come back as text in one
  // form, with six digits of fraction: .10 is filled up to .100000 and .1234567 is cut to .123456.
  const std::pair<const char*, Value> cases[] = {
      {"yes", Value(true)},
      {"On", Value(true)},
      {"OFF", Value(false)},
      {"no", Value(false)},
      {"True", Value(true)},
      {"y", Value("y")},
      {"n", Value("n")},
      {"~", Value()},
      {"", Value()},
      {"0777", Value(511)},
      {"0o17", Value("0o17")},
      {"09", Value("09")},
      {"0x_1F", Value(31)},
      {"0b101", Value(5)},
      {"-0", Value(0)},
      {"1_000", Value(1000)},
      {"1:30", Value(90)},
      {"-1:30", Value(-90)},
      {"1.5", Value(1.5)},
      {"1.", Value(1.0)},
      {".5", Value(0.5)},
      {"-.5", Value("-.5")},
      {"1.0e+3", Value(1000.0)},
      {"1e3", Value("1e3")},
      {"1.0e3", Value("1.0e3")},
      {"08.5", Value(8.5)},
      {"1:30.5", Value(90.5)},
      {"2001-12-14", Value("2001-12-14")},
      {"2001-12-14 21:59:43.10 -5", Value("2001-12-14T21:59:43.100000-05:00")},
      {"2001-12-14t21:59:43Z", Value("2001-12-14T21:59:43+00:00")},
      {"2002-1-4 1:02:03", Value("2002-01-04T01:02:03")},
      {"2001-12-14 21:59:43.1234567+05:30", Value("2001-12-14T21:59:43.123456+05:30")},
      {"2001-12-14 21:59", Value("2001-12-14 21:59")},
      {"1.2.3", Value("1.2.3")},
      {"18446744073709551615", Value(18446744073709551615ULL)},
      {"99999999999999999999", Value("99999999999999999999")},
  };
  for (const auto& [text, expected] : cases) {
    Value value = resolveYaml11Scalar(text);
    EXPECT_EQ(value, expected) << text << " gave " << formatValue(value);
  }
  EXPECT_TRUE(std::isinf(*resolveYaml11Scalar("-.inf").as<double>()));
  // NaN is unequal even to itself, so it needs isnan and not a comparison.
  EXPECT_TRUE(std::isnan(*resolveYaml11Scalar(".NaN").as<double>()));
}

}  // namespace
}  // namespace qel::config
