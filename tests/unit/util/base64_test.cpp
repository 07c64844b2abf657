#include "util/base64.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(Base64Test, DecodesStandardAlphabetWithFill) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"+/+/", "\xfb\xff\xbf"},
      {"QUJD\r\nREVG\n", "ABCDEF"},
      {"QU\r\nJD", "ABC"},
  };
  for (auto [encoded, decoded] : cases) {
    std::optional<std::string> result = decodeBase64(encoded);
    ASSERT_TRUE(result.has_value()) << encoded;
    EXPECT_EQ(*result, decoded) << encoded;
  }
}

TEST(Base64Test, RejectsAnythingElse) {
  const std::string_view cases[] = {
      "QQ",        // fill missing
      "QQ=",       // fill incomplete
      "Q===",      // too much fill
      "QQ=A",      // data after fill
      "QQ==QUJD",  // fill before the last group
      "QU JD",     // blank
      "QUJD\t",    // tab
      "-_-_",      // URL alphabet
      "QUJ*",
  };
  for (std::string_view encoded : cases) EXPECT_FALSE(decodeBase64(encoded)) << encoded;
}

}  // namespace
}  // namespace qel
