/*
 * Checks that decodeVars rewrites, in place, just the top-level texts that are valid Base64 and
 * carry the marker.
 */
#include "config/decode_vars.h"

#include <gtest/gtest.h>

#include "util/format.h"

namespace qel::config {
namespace {

TEST(DecodeVarsTest, ReplacesOnlyMarkedBase64Texts) {
  // Line breaks inside the Base64 text are skipped, and the decoded text may be empty. Missing "="
  // padding makes a text invalid, so it stays as written, as do texts nested in a list or a map.
  const std::pair<Value, Value> cases[] = {
      {"W0JBU0U2NF1zM2NyZXQ=", "s3cret"},
      {"W0JBU0U2NF0=", ""},
      {"W0JBU0U2NF1saW5lIG9uZSBh\r\nbmQgYSBsb25nZXIgdmFsdWU=", "line one and a longer value"},
      // Valid Base64 without the marker, as a password made of Base64 characters may be.
      {"c2VjcmV0", "c2VjcmV0"},
      {"abcd", "abcd"},
      {"[BASE64]plain", "[BASE64]plain"},
      {"W0JBU0U2NF1zM2NyZXQ", "W0JBU0U2NF1zM2NyZXQ"},
      {"", ""},
      {5, 5},
      {Value::List{"W0JBU0U2NF14"}, Value::List{"W0JBU0U2NF14"}},
      {ValueMap{{"k", "W0JBU0U2NF14"}}, ValueMap{{"k", "W0JBU0U2NF14"}}},
  };
  for (const auto& [written, expected] : cases) {
    Vars vars(ValueMap{{"key", written}});
    decodeVars(vars);
    EXPECT_EQ(*vars.find("key"), expected) << formatValue(written);
  }
}

}  // namespace
}  // namespace qel::config
