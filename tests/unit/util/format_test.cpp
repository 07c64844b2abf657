/*
 * Fixes the exact text that formatFloat, formatValue and quote produce, from single numbers
 * through nested lists and maps to escaped strings.
 */
#include "util/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qel {
namespace {

TEST(FormatFloatTest, ShortestFormWithExponentThresholds) {
  struct Case {
    double value;
    const char* text;
  };
  // Exponents start at a million and below 0.0001: 100000 stays plain while 1000000 becomes 1e+06.
  // Digits are as many as are needed to read back the same double, hence 17 of them for 0.1 + 0.2.
  const Case cases[] = {
      {10.1, "10.1"},       {1.5, "1.5"},
      {100000, "100000"},   {1000000, "1e+06"},
      {1234567, "1.234567e+06"}, {0.0001, "0.0001"},
      {0.00001, "1e-05"},   {-2.5, "-2.5"},
      {0, "0"},             {123456.5, "123456.5"},
      {1e21, "1e+21"},      {1e-100, "1e-100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatFloat(c.value), c.text) << c.text;
}

TEST(FormatValueTest, GoLikeDefaultForms) {
  EXPECT_EQ(formatValue(Value(std::int64_t{-22})), "-22");
  EXPECT_EQ(formatValue(Value(true)), "true");
  EXPECT_EQ(formatValue(Value(Value::List{"a", 1, Value(), Value::List{"b", 2.5}})),
            "[a 1 <nil> [b 2.5]]");
  // The key b is given first but a is written first, so the text follows key order.
  EXPECT_EQ(formatValue(Value(Value::Map{{"b", 2}, {"a", Value::Map{{"x", "y"}}}})),
            "map[a:map[x:y] b:2]");
  // Elements are joined by blanks without quotes, so the element "b c" cannot be told from two
  // elements.
  EXPECT_EQ(formatValue(Value(Value::StringList{"a", "b c"})), "[a b c]");
  EXPECT_EQ(formatValue(Value(Value::StringMap{{"k", "v"}})), "map[k:v]");
}

TEST(QuoteTest, EscapesLikeGo) {
  EXPECT_EQ(quote("web9"), "\"web9\"");
  EXPECT_EQ(quote("a\"b\\c\n\t"), "\"a\\\"b\\\\c\\n\\t\"");
  EXPECT_EQ(quote(std::string("\x01\x7f", 2)), "\"\\x01\\x7f\"");
  // Valid UTF-8 passes through unchanged; a lone 0xff byte is not valid and comes out as a hex
  // escape.
  EXPECT_EQ(quote("h\xc3\xa9"), "\"h\xc3\xa9\"");
  EXPECT_EQ(quote("\xff"), "\"\\xff\"");
  EXPECT_EQ(quote(""), "\"\"");
}

}  // namespace
}  // namespace qel
