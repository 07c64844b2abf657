/*
 * Checks how evalPythonLiteral reads a text as a Python literal. It has three outcomes: a value,
 * the unchanged text when it is no literal, and an error when it is a literal that Value cannot
 * hold. The first test covers the first two outcomes, the second test the errors.
 */
#include "config/inventory/python_literal.h"

#include <cmath>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "util/format.h"

namespace qel::config {
namespace {

using qel::testing::FailedWith;
using qel::testing::Succeeded;

struct LiteralCase {
  const char* text;
  Value expected;
};

// The integer rows touch both ends of 64 bits: 18446744073709551615 is the largest unsigned value
// and -9223372036854775808 the smallest signed one. The latter is written as a subtraction because
// C++ has no negative literals, and its digits alone do not fit a long long.
TEST(PythonLiteralTest, ValuesAsAstLiteralEvalReadsThem) {
  // Neighbouring strings join into one, and tuples become lists. Dict keys become text, so 2 turns
  // into "2" and True into "true", and the later 'k' replaces the earlier one.
  const LiteralCase cases[] = {
      {"1", Value(1)},
      {"-7", Value(-7)},
      {"+0x10", Value(16)},
      {"0o17", Value(15)},
      {"0b101", Value(5)},
      {"1_000", Value(1000)},
      {"00", Value(0)},
      {"18446744073709551615", Value(18446744073709551615ULL)},
      {"-9223372036854775808", Value(static_cast<long long>(-9223372036854775807LL - 1))},
      {"1.5", Value(1.5)},
      {".5", Value(0.5)},
      {"5.", Value(5.0)},
      {"1e3", Value(1000.0)},
      {"-(1)", Value(-1)},
      {"True", Value(true)},
      {"None", Value()},
      {"'a' \"b\"", Value("ab")},
      {"r'\\n'", Value("\\n")},
      {"'\\x41\\u00e9\\n'", Value("A\xc3\xa9\n")},
      {"'\\d'", Value("\\d")},
      {"b'x'", Value("x")},
      {"[1, 'a', [None]]", Value(Value::List{Value(1), Value("a"), Value(Value::List{Value()})})},
      {"1, 2", Value(Value::List{Value(1), Value(2)})},
      {"()", Value(Value::List{})},
      {"(1,)", Value(Value::List{Value(1)})},
      {"{'k': 1, 2: None, True: 'x', 'k': 3}",
       Value(ValueMap{{"k", Value(3)}, {"2", Value()}, {"true", Value("x")}})},
      {" 1 # a comment", Value(1)},
      // Texts that are no literal stay as they are.
      {"true", Value("true")},
      {"yes", Value("yes")},
      {"0777", Value("0777")},
      {"1__0", Value("1__0")},
      {"--1", Value("--1")},
      {"1 + 2", Value("1 + 2")},
      {"-True", Value("-True")},
      {"f'x'", Value("f'x'")},
      {"'a' b'b'", Value("'a' b'b'")},
      {"'open", Value("'open")},
      {"[1 2]", Value("[1 2]")},
      {"", Value("")},
  };
  for (const LiteralCase& c : cases) {
    Expected<Value> value = evalPythonLiteral(c.text);
    ASSERT_THAT(value, Succeeded()) << c.text;
    EXPECT_EQ(*value, c.expected) << c.text << " gave " << formatValue(*value);
  }
  // 1e400 is beyond the range of a double and has to become infinity, not an error or text.
  Expected<Value> huge = evalPythonLiteral("1e400");
  ASSERT_THAT(huge, Succeeded());
  EXPECT_TRUE(std::isinf(*huge->as<double>()));
}

TEST(PythonLiteralTest, LiteralsWithoutCounterpartFailWithoutTheText) {
  // The messages name the kind of literal without quoting it. The integer here is above
  // 18446744073709551615, the last one the test before accepts.
  const std::pair<const char*, const char*> cases[] = {
      {"{1, 2}", "a Python set has no counterpart here"},
      {"1j", "a Python complex number has no counterpart here"},
      {"1+2j", "a Python complex number has no counterpart here"},
      {"...", "a Python ellipsis has no counterpart here"},
      {"99999999999999999999", "a Python integer beyond 64 bits has no counterpart here"},
      {"{(1, 2): 3}", "a Python dict key that is a collection has no counterpart here"},
  };
  for (auto [text, message] : cases) {
    EXPECT_THAT(evalPythonLiteral(text), FailedWith(::testing::Eq(message))) << text;
  }
}

}  // namespace
}  // namespace qel::config
