/*
 * Checks that component names survive the trip to text and back, and that near misses are refused
 * with the text quoted in the error.
 */
#include "config/component_name.h"

#include <gtest/gtest.h>

#include "support/error_matchers.h"

namespace qel::config {
namespace {

using qel::testing::Succeeded;

TEST(ComponentNameTest, OnlyTheExactNamesParse) {
  for (ComponentName name : {ComponentName::kServer, ComponentName::kNode}) {
    Expected<ComponentName> parsed = parseComponentName(toString(name));
    ASSERT_THAT(parsed, Succeeded()) << toString(name);
    EXPECT_EQ(*parsed, name);
  }
  // Neither a capital letter nor a trailing space is forgiven, and the quotes in the message make
  // the extra space of "node " visible.
  const std::pair<const char*, const char*> failures[] = {
      {"Server", "unsupported component \"Server\""},
      {"node ", "unsupported component \"node \""},
      {"", "unsupported component \"\""},
  };
  for (auto [text, message] : failures) {
    Expected<ComponentName> parsed = parseComponentName(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(), message);
  }
}

}  // namespace
}  // namespace qel::config
