/*
 * Reads one shared sample of mixed values through the text, boolean and layering calls of Vars and
 * compares the answers with tables. Each test builds a fresh copy of the sample, so none can
 * disturb another. A changed sample entry can alter the expectations of several tests.
 */
#include "config/vars.h"

#include <gtest/gtest.h>

namespace qel::config {
namespace {

Vars sample() {
  return Vars(ValueMap{
      {"int", 22},           {"float", 10.1},       {"text_float", "10.10"},
      {"million", 1000000.0}, {"yes_bool", true},   {"null", Value()},
      {"yes", "yes"},        {"on", "on"},          {"TRUE", "TRUE"},
      {"one_float", 1.0},    {"one", 1},            {"minus", -3},
      {"zero", 0},           {"list", Value::List{"a", "b"}},
      {"map", ValueMap{{"b", 2}, {"a", 1}}},        {"big", std::uint64_t{1} << 63},
  });
}

TEST(VarsTest, StringGivesDefaultTextualForms) {
  Vars vars = sample();
  // The float 1000000.0 shortens to 1e+06, while "10.10" keeps its zero because it is a text. Map
  // keys come out sorted, though the sample lists b first.
  const std::pair<const char*, const char*> cases[] = {
      {"int", "22"},     {"float", "10.1"}, {"text_float", "10.10"}, {"million", "1e+06"},
      {"yes_bool", "true"}, {"null", ""},  {"absent", ""},          {"list", "[a b]"},
      {"map", "map[a:1 b:2]"}, {"big", "9223372036854775808"},
  };
  for (auto [key, text] : cases) EXPECT_EQ(vars.string(key), text) << key;
}

TEST(VarsTest, BoolReadings) {
  Vars vars = sample();
  // Being nonzero is not enough: -3 reads as true, but 1.0 and the unsigned 2^63 read as false.
  const std::pair<const char*, bool> cases[] = {
      {"yes", true},   {"yes_bool", true}, {"one", true},   {"minus", true},
      {"on", false},   {"TRUE", false},    {"one_float", false}, {"absent", false},
      {"null", false}, {"zero", false},    {"list", false}, {"big", false},
  };
  for (auto [key, expected] : cases) EXPECT_EQ(vars.boolean(key), expected) << key;
}

TEST(VarsTest, NullIsDefinedAndBlanksEarlierLayers) {
  Vars vars = sample();
  EXPECT_TRUE(vars.boolDefault("absent", true));
  // The default replaces an absent key only; a null is present and reads as false.
  EXPECT_FALSE(vars.boolDefault("null", true));
  EXPECT_TRUE(vars.isDefined("null"));
  EXPECT_FALSE(vars.isDefined("absent"));

  Vars layered = vars.clone();
  layered.merge(Vars(ValueMap{{"int", Value()}}));
  EXPECT_EQ(layered.string("int"), "");
  EXPECT_EQ(vars.string("int"), "22") << "the clone is independent";
}

}  // namespace
}  // namespace qel::config
