/*
 * Parses short YAML texts and checks the values, key order, error positions and size limits that
 * come out. Most tests are tables whose rows pass through the scalar helper or directly through
 * parseYaml. The parsed root is then looked at in two ways: value() gives the plain data, while
 * entries() gives child nodes that the decode and expect functions can still trace to a line and
 * column. Message texts are compared literally, so rewording an error means changing the tables
 * too.
 */
#include "config/yaml_reader.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "util/format.h"

namespace qel::config {
namespace {

using qel::testing::FailedWith;
using qel::testing::Succeeded;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::StartsWith;

// The value of key "v" in a one-line document "v: <scalar>".
Expected<Value> scalar(const std::string& written) {
  // The text after "v: " may span lines: a block scalar such as "|-\n  22" works because its
  // second line is indented deeper than the key. A parse error is handed back to the caller, which
  // lets the tag test below look at its message.
  Expected<YamlNode> root = parseYaml("v: " + written + "\n");
  if (!root) return fail(root.error());
  return root->value().as<ValueMap>()->at("v");
}

TEST(YamlReaderTest, ResolvesScalarsByTheCoreSchema) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Whole numbers take the narrowest kind that fits: up to 2^63-1 signed, from 2^63 to 2^64-1
  // unsigned, and beyond that a decimal becomes a float. A hexadecimal number past 64 bits has no
  // float reading and stays a text, as does 1e999, which overflows a double. Near misses such as
  // "nULL", "0o8" or "1_000" also stay texts instead of failing.
  const std::pair<std::string, Value> cases[] = {
      // null
      {"~", Value()}, {"null", Value()}, {"Null", Value()}, {"NULL", Value()}, {"", Value()},
      {"nULL", "nULL"},
      // booleans; the YAML 1.1 words stay texts
      {"true", true}, {"True", true}, {"TRUE", true},
      {"false", false}, {"False", false}, {"FALSE", false},
      {"yes", "yes"}, {"no", "no"}, {"on", "on"}, {"off", "off"}, {"y", "y"}, {"n", "n"},
      {"tRUE", "tRUE"},
      // integers
      {"0", 0}, {"22", 22}, {"-3", -3}, {"+5", 5}, {"007", 7}, {"0o17", 15}, {"0x1F", 31},
      {"0xff", 255}, {"0O17", "0O17"}, {"0o8", "0o8"}, {"-0x1F", "-0x1F"}, {"0x", "0x"},
      {"1_000", "1_000"},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::uint64_t{1} << 63},
      {"0xFFFFFFFFFFFFFFFF", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775809.0},
      {"0x10000000000000000", "0x10000000000000000"},
      // floats
      {"10.10", 10.1}, {"1000000.0", 1e6}, {".5", 0.5}, {"1.", 1.0}, {"-1.5e3", -1500.0},
      {"1e5", 1e5}, {"+2E-2", 0.02}, {".inf", kInf}, {"+.Inf", kInf}, {"-.INF", -kInf},
      {"1e999", "1e999"}, {".", "."}, {"1e", "1e"}, {"1.2.3", "1.2.3"}, {"-.nan", "-.nan"},
      // dates and times stay texts
      {"2001-12-14", "2001-12-14"}, {"2001-12-14t21:59:43.10-05:00", "2001-12-14t21:59:43.10-05:00"},
      {"12:30:00", "12:30:00"},
      // quoted and block scalars are texts
      {"'22'", "22"}, {"\"true\"", "true"}, {"'~'", "~"}, {"''", ""}, {"\"10.10\"", "10.10"},
      {"|-\n  22", "22"}, {">-\n  null", "null"},
      // explicit tags
      {"!!str 22", "22"}, {"!!str ~", "~"}, {"!!int '22'", 22}, {"!!float 1", 1.0},
      {"!!float 0x10", 16.0}, {"!!bool \"true\"", true}, {"!!null ''", Value()},
      {"!local 5", "5"},
  };
  for (const auto& [written, expected] : cases) {
    Expected<Value> value = scalar(written);
    ASSERT_THAT(value, Succeeded()) << written;
    EXPECT_EQ(*value, expected) << written << " gave " << formatValue(*value);
  }
  // NaN compares unequal even to itself, so these spellings cannot be rows of the table above and
  // are tested with isnan.
  for (const char* nan : {".nan", ".NaN", ".NAN"}) {
    Expected<Value> value = scalar(nan);
    const double* d = value->as<double>();
    ASSERT_NE(d, nullptr) << nan;
    EXPECT_TRUE(std::isnan(*d)) << nan;
  }
}

TEST(YamlReaderTest, ExplicitTagsDemandTheirKind) {
  // Column 4 is where the tag starts, since "v: " fills the first three columns. Without a tag
  // these scalars would simply be texts or a float; the tag turns the mismatch into an error.
  const std::pair<const char*, const char*> cases[] = {
      {"!!int abc", "yaml: line 1, column 4: invalid !!int value"},
      {"!!int 1.5", "yaml: line 1, column 4: invalid !!int value"},
      {"!!bool yes", "yaml: line 1, column 4: invalid !!bool value"},
      {"!!float x", "yaml: line 1, column 4: invalid !!float value"},
  };
  for (auto [written, message] : cases) {
    Expected<Value> value = scalar(written);
    ASSERT_FALSE(value) << written;
    EXPECT_EQ(value.error().message(), message);
  }
}

TEST(YamlReaderTest, CollectionsAndKeysThatAreNotTexts) {
  // Keys that are not texts are turned into texts: the null key becomes "", the sequence [x, 2]
  // becomes "[x 2]", and 0x10 keeps its spelling instead of becoming 16.
  Expected<YamlNode> root = parseYaml(
      "list: [a, 1, ~]\n"
      "nested: {b: 2, a: {c: true}}\n"
      "1: int\n"
      "true: bool\n"
      "~: null\n"
      "0x10: hex\n"
      "[x, 2]: list\n");
  ASSERT_THAT(root, Succeeded());
  EXPECT_EQ(root->value(), Value(ValueMap{
                               {"list", Value::List{"a", 1, Value()}},
                               {"nested", ValueMap{{"a", ValueMap{{"c", true}}}, {"b", 2}}},
                               {"1", "int"},
                               {"true", "bool"},
                               {"", Value()},
                               {"0x10", "hex"},
                               {"[x 2]", "list"},
                           }));
  // Comparing the maps above says nothing about order, so the document's own key order is checked
  // separately through entries().
  std::vector<std::string> order;
  for (const auto& [key, node] : root->entries()) order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"list", "nested", "1", "true", "", "0x10", "[x 2]"}));
}

TEST(YamlReaderTest, EmptyStreamsAreNullAndOnlyTheFirstDocumentCounts) {
  // Each of these holds no content or an explicit null, and none of them is an error.
  for (const char* empty : {"", "\n", "# comment only\n", "---\n", "~\n"}) {
    Expected<YamlNode> root = parseYaml(empty);
    ASSERT_THAT(root, Succeeded()) << empty;
    EXPECT_EQ(root->kind(), YamlNode::Kind::kNull) << empty;
  }
  Expected<YamlNode> first = parseYaml("a: 1\n---\nb: 2\n");
  ASSERT_THAT(first, Succeeded());
  EXPECT_EQ(first->value(), Value(ValueMap{{"a", 1}}));
}

TEST(YamlReaderTest, ErrorsNameLineAndColumn) {
  const std::pair<std::string, std::string> cases[] = {
      {"a: [1,\n", "yaml: line 2, column 1: end of sequence flow not found"},
      {"a: b: c\n", "yaml: line 1, column 5: illegal map value"},
      {"a: *nowhere\n", "yaml: line 1, column 4: the referenced anchor is not defined"},
      {"a: 1\nb:\n  c: 2\n  c: 3\n",
       "yaml: line 4, column 3: mapping key \"c\" already defined at line 3"},
      {"a: 1\n\"a\": 2\n", "yaml: line 2, column 1: mapping key \"a\" already defined at line 1"},
      {"a: &x [1, *x]\n", "yaml: line 1, column 11: alias refers to a node that contains it"},
      {std::string(600, '['), "document nests too deeply"},
  };
  for (const auto& [data, message] : cases) {
    Expected<YamlNode> root = parseYaml(data);
    EXPECT_THAT(root, FailedWith(AllOf(StartsWith("yaml: "), EndsWith(message)))) << data;
  }
}

TEST(YamlReaderTest, AliasesAreSharedButTheirExpansionIsBounded) {
  Expected<YamlNode> small = parseYaml("base: &b {x: 1}\nother: *b\nlist: [*b, *b]\n");
  ASSERT_THAT(small, Succeeded());
  Value base = ValueMap{{"x", 1}};
  // Every use of the alias reads as a full copy of the anchored map, whether it is a map value or
  // a list item.
  EXPECT_EQ(small->value(), Value(ValueMap{{"base", base}, {"other", base},
                                           {"list", Value::List{base, base}}}));

  // Ten levels of ten aliases each would expand to 10^10 nodes.
  std::string laughs = "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  // Each level adds one line of some sixty characters but multiplies the expanded size by ten, so
  // a limit on the length of the text alone would not catch it.
  for (int level = 1; level <= 10; ++level) {
    std::string alias = "*l" + std::to_string(level - 1);
    laughs += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    for (int k = 0; k < 10; ++k) laughs += (k ? ", " : "") + alias;
    laughs += "]\n";
  }
  Expected<YamlNode> bomb = parseYaml(laughs);
  EXPECT_THAT(bomb, FailedWith(EndsWith("document is too large once its aliases are expanded")));

  // A chain of aliases nests deeper than any single collection of the text.
  std::string chain = "a0: &a0 [x]\n";
  // a0 is one sequence deep and each further line wraps the one before it, so a1100 is 1101 deep
  // although no line has more than one pair of brackets. The depth limit therefore has to count
  // through aliases.
  for (int k = 1; k <= 1100; ++k) {
    chain += "a" + std::to_string(k) + ": &a" + std::to_string(k) + " [*a" +
             std::to_string(k - 1) + "]\n";
  }
  Expected<YamlNode> deep = parseYaml(chain);
  EXPECT_THAT(deep, FailedWith(EndsWith("document nests too deeply")));
}

TEST(YamlReaderTest, RecordDecodingReportsKindMismatches) {
  Expected<YamlNode> root = parseYaml("list: [a, [b]]\nmap: {k: v}\ntext: t\nnothing: ~\n");
  ASSERT_THAT(root, Succeeded());
  // The nodes are copied into a map for lookup by name. Its operator[] inserts a default node for
  // an unknown name, so a misspelt key here would test that node instead of failing.
  std::map<std::string, YamlNode> nodes(root->entries().begin(), root->entries().end());

  // A null decodes to the empty value of whichever kind is asked for, so a key written without a
  // value is accepted.
  EXPECT_EQ(decodeText(nodes["nothing"], "f").value(), "");
  EXPECT_EQ(decodeTextList(nodes["nothing"], "f").value(), std::vector<std::string>{});
  EXPECT_EQ(decodeValueMap(nodes["nothing"], "f").value(), ValueMap{});
  EXPECT_EQ(decodeValueMap(nodes["map"], "f").value(), (ValueMap{{"k", "v"}}));

  // The reported position is that of the offending node: for the list it is the inner [b] at
  // column 11, not the list itself at column 7. The expect functions return the error directly,
  // with an empty message for a match, and an empty field name leaves out the parenthesised part.
  const std::pair<Error, std::string> cases[] = {
      {decodeText(nodes["map"], "f").error(),
       "yaml: line 2, column 6: cannot decode a mapping into a text (f)"},
      {decodeTextList(nodes["list"], "f").error(),
       "yaml: line 1, column 11: cannot decode a sequence into a text (f)"},
      {decodeValueMap(nodes["text"], "f").error(),
       "yaml: line 3, column 7: cannot decode a scalar into a mapping (f)"},
      {expectSequence(nodes["map"], "f"),
       "yaml: line 2, column 6: cannot decode a mapping into a sequence (f)"},
      {expectMapping(*root, ""), ""},
      {expectMapping(nodes["list"], ""),
       "yaml: line 1, column 7: cannot decode a sequence into a mapping"},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(error.message(), message);
}

}  // namespace
}  // namespace qel::config
