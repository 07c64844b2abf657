/*
 * Feeds unquoteLiteral with accepted and rejected literals and compares the content or the absence
 * of a result. The accepted table covers double, single and back quotes, whose rules for escapes
 * and length differ. The rejected table holds near misses of the same forms, so a change that
 * loosens one rule should show there.
 */
#include "platform/quoted_literal.h"

#include <gtest/gtest.h>

namespace qel::platform {
namespace {

TEST(UnquoteLiteralTest, ValidLiterals) {
  // An escape and a raw byte are treated differently: the escape \xFF yields the byte 0xFF, while
  // a raw 0xFF in single quotes becomes U+FFFD. Back quotes keep backslashes as they stand but
  // drop carriage returns.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("")", ""},
      {R"("Rocky Linux")", "Rocky Linux"},
      {R"("it's")", "it's"},
      {R"("\a\b\f\n\r\t\v\\\"")", "\a\b\f\n\r\t\v\\\""},
      {R"("\101\x42\u00e9\u20ac\U0001F600")", "AB\u00e9\u20ac\U0001F600"},
      {R"("\377\xFF")", "\xFF\xFF"},
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
      // Bytes that are not UTF-8 (a lone lead byte, an encoded surrogate) become U+FFFD.
      {"\"a\xC0\"", "a\xEF\xBF\xBD"},
      {"\"\\t\xED\xA0\x80\"", "\t\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"'a'", "a"},
      {"'\xE2\x98\xB9'", "\xE2\x98\xB9"},
      {R"('\'')", "'"},
      {R"('"')", "\""},
      {R"('\x10')", "\x10"},
      {"'\xFF'", "\xEF\xBF\xBD"},
      {"''", ""},
      {"``", ""},
      {R"(`C:\path "x"`)", R"(C:\path "x")"},
      {"`a\rb\r`", "ab"},
  };
  for (auto [literal, content] : cases) {
    std::optional<std::string> unquoted = unquoteLiteral(literal);
    ASSERT_TRUE(unquoted.has_value()) << literal;
    EXPECT_EQ(*unquoted, content) << literal;
  }
}

TEST(UnquoteLiteralTest, InvalidLiterals) {
  // Several rows sit just past a limit: octal \400 is 256 and no longer fits a byte, where \377 is
  // 255 and does; \U00110000 is one above the last code point; single quotes hold one character,
  // so 'ab' fails.
  const std::string_view cases[] = {
      "",
      "rhel",
      "\"",
      "\"a",
      "b\"",
      R"("a"b")",
      R"("\")",
      R"("\9")",
      R"("\19")",
      R"("\400")",
      R"("\x1!")",
      R"("\z")",
      R"("\'")",
      R"("\udead")",
      R"("\U00110000")",
      "\"a\nb\"",
      "'rhel'",
      "'ab'",
      R"('\"')",
      R"('\')",
      "`",
      "`a`b`",
      "``x",
      "\"a'",
  };
  for (std::string_view literal : cases) {
    EXPECT_FALSE(unquoteLiteral(literal).has_value()) << literal;
  }
}

}  // namespace
}  // namespace qel::platform
