#include "modules/text_lines.h"

#include <gtest/gtest.h>

#include "support/error_matchers.h"

namespace qel::modules {
namespace {

using qel::testing::FailedWith;
using ::testing::StartsWith;
using Lines = std::vector<std::string>;

TEST(TextLinesTest, SplitLinesDropsTrailingLineFeedsOnly) {
  const std::pair<std::string, Lines> cases[] = {
      {"", {}},
      {"\n\n", {}},
      {"a", {"a"}},
      {"a\n\n\n", {"a"}},
      {"\na\n\nb\r\n", {"", "a", "", "b\r"}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(splitLines(text), lines) << text;
}

TEST(TextLinesTest, ScanLinesDropsOneCarriageReturnAndKeepsEmptyLines) {
  const std::pair<std::string, Lines> cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\r\n\n", {"a", ""}},
      {"a\r\r\nb\r", {"a\r", "b"}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(scanLines(text), lines) << text;
}

TEST(TextLinesTest, ScanLinesRefusesLinesOf64KiB) {
  const std::string longest(kMaxScannedLine - 1, 'x');
  EXPECT_EQ(scanLines(longest + "\n"), Lines{longest});
  EXPECT_EQ(scanLines(longest), Lines{longest});
  for (const std::string& text : {longest + "x", longest + "\r\n", "a\n" + longest + "x\n"}) {
    EXPECT_THAT(scanLines(text), FailedWith(StartsWith("line ")));
  }
}

TEST(TextLinesTest, JoinLinesEndsWithOneLineFeed) {
  EXPECT_EQ(joinLines({}), "\n");
  EXPECT_EQ(joinLines({"a", "", "b"}), "a\n\nb\n");
}

}  // namespace
}  // namespace qel::modules
