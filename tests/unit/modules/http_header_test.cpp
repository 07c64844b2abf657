/*
 * Runs the header helpers over tables of input and expected output, with no state shared between
 * the tests. Name canonicalising and the validity checks judge one string; the cookie and status
 * line readers pull one field out of a whole line, and report a line they can't read as an empty
 * optional or as an error.
 */
#include "modules/http_header.h"

#include <gtest/gtest.h>

namespace qel::modules {
namespace {

TEST(CanonicalHeaderKeyTest, UpperCasesWordStarts) {
  // A hyphen starts a new word and an underscore does not, so "x_y" gives "X_y"; letters inside a
  // word are lowered, as "COOKIE" shows.
  const std::pair<const char*, const char*> cases[] = {
      {"content-type", "Content-Type"},
      {"COOKIE", "Cookie"},
      {"x-api-KEY", "X-Api-Key"},
      {"www-authenticate", "Www-Authenticate"},
      {"a--b", "A--B"},
      {"x_y", "X_y"},
      {"bad name", "bad name"},  // not a token: left alone
      {"", ""},
  };
  for (auto [name, key] : cases) EXPECT_EQ(canonicalHeaderKey(name), key) << name;
}

TEST(HeaderValidityTest, RejectsLineBreaksAndNonTokens) {
  EXPECT_TRUE(validHeaderName("X-Token_1.2"));
  for (const char* name : {"", "Bad Name", "Bad:Name", "@file", "A\r\nB"}) {
    EXPECT_FALSE(validHeaderName(name)) << name;
  }
  EXPECT_TRUE(validHeaderValue("a\tb ; c=\"d\""));
  EXPECT_TRUE(validHeaderValue(""));
  for (const char* value : {"a\r\nX-Evil: 1", "a\nb", "a\x7f"}) {
    EXPECT_FALSE(validHeaderValue(value)) << value;
  }
  // The explicit length keeps the zero byte inside the string; a plain literal would end at "a"
  // and be valid.
  EXPECT_FALSE(validHeaderValue(std::string("a\0b", 3)));
}

TEST(ReadSetCookieTest, FollowsTheCookieGrammar) {
  // Attributes after the first semicolon are dropped, and a quoted value loses its quotes.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"session=abc123", "session=abc123"},
      {"  id=7; Path=/; HttpOnly", "id=7"},
      {"q=\"quoted value\"; Secure", "q=quoted value"},
      {"empty=", "empty="},
      {"\"=\"", std::nullopt},
      {"novalue", std::nullopt},
      {"=nameless", std::nullopt},
      {"bad name=1", std::nullopt},
      {"bad=back\\slash", std::nullopt},
      {"half=\"open", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, cookie] : cases) EXPECT_EQ(readSetCookie(line), cookie) << line;
}

TEST(ParseStatusLineTest, ReadsTheSecondField) {
  EXPECT_EQ(parseStatusLine("HTTP/1.1 200 OK"), 200);
  EXPECT_EQ(parseStatusLine("HTTP/2 204"), 204);
  // A tab, repeated blanks and a leading plus sign are accepted around the code.
  EXPECT_EQ(parseStatusLine("HTTP/1.0\t+404  Not Found\r\n"), 404);
  EXPECT_EQ(parseStatusLine("HTTP/1.1").error().message(), "invalid HTTP status line \"HTTP/1.1\"");
  EXPECT_EQ(parseStatusLine("").error().message(), "invalid HTTP status line \"\"");
  for (const char* line : {"HTTP/1.1 2x0 OK", "HTTP/1.1 +-1", "HTTP/1.1 99999999999"}) {
    EXPECT_FALSE(parseStatusLine(line)) << line;
  }
  EXPECT_EQ(parseStatusLine("HTTP/1.1 abc").error().message(), "invalid HTTP status code \"abc\"");
}

}  // namespace
}  // namespace qel::modules
