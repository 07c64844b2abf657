/*
 * Checks the text table that hostKeyTable makes from the scan results of several targets. One test
 * feeds it a mix of offered keys, an unreachable target and two targets behind a proxy, then cuts
 * the text into lines and checks columns, states and advice. Cell widths are not written down: the
 * offsets are taken from the header, so the test holds when a column grows.
 */
#include "run/host_keys/host_key_table.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/strings.h"

namespace qel::run {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(HostKeyTableTest, OneAlignedRowPerKeyAndOnePerTargetNotScanned) {
  const ClientSettings near{.hostName = "192.0.2.1", .port = "22"};
  const ClientSettings far{.hostName = "node-with-a-long-name.example", .port = "2222"};
  std::vector<TargetHostKeys> targets{
      {.target = "n1",
       .client = near,
       .keys = {{.key = {.type = "ssh-ed25519", .blob = "AAAA"}, .state = KeyState::kKnown},
                {.key = {.type = "ecdsa-sha2-nistp256", .blob = "AAAB"},
                 .state = KeyState::kUnused}}},
      {.target = "node-two",
       .client = far,
       .keys = {{.key = {.type = "ssh-ed25519", .blob = "AAAC"}, .state = KeyState::kChanged}}},
      {.target = "n3", .client = near, .scan = TargetHostKeys::Scan::kUnreachable},
      {.target = "n4", .client = far, .scan = TargetHostKeys::Scan::kProxied},
      {.target = "n5", .client = far, .scan = TargetHostKeys::Scan::kProxied},
  };
  std::vector<std::string> lines = split(hostKeyTable(targets), '\n');
  // The header, six rows, the advice for the targets behind a proxy, and the last line break.
  ASSERT_EQ(lines.size(), 9U);
  std::vector<std::string> states;
  // Row 0 is the header, checked by the same rule as the six rows below it.
  for (std::size_t row = 0; row < 7; ++row) {
    for (const char* column : {"ADDRESS", "TYPE", "FINGERPRINT", "STATE"}) {
      const std::size_t start = lines[0].find(column);
      // A line shorter than the column's offset would make substr throw, so the test stops here
      // with the line shown.
      ASSERT_GT(lines[row].size(), start) << lines[row];
      // Two spaces before the column and a character in its first place mean that the longest cell
      // of the column before, such as the long host name, has pushed the other rows along too.
      EXPECT_EQ(lines[row].substr(start - 2, 2), "  ") << column << " in " << lines[row];
      EXPECT_NE(lines[row][start], ' ') << column << " in " << lines[row];
    }
    // STATE is the last column, so the rest of the line is the whole state, spaces included.
    states.push_back(lines[row].substr(lines[0].find("STATE")));
  }
  EXPECT_THAT(states, ElementsAre("STATE", "known", "unused", "CHANGED", "unreachable",
                                  "behind a proxy", "behind a proxy"));
  EXPECT_THAT(lines[1], HasSubstr("192.0.2.1:22"));
  EXPECT_THAT(lines[3], HasSubstr("node-with-a-long-name.example:2222"));
  EXPECT_EQ(lines[3].find("node-two"), 0U);
  // Targets behind a proxy share one line of advice instead of getting one each.
  EXPECT_THAT(lines[7], HasSubstr("n4, n5"));
  EXPECT_THAT(lines[7], HasSubstr("StrictHostKeyChecking=accept-new"));
}

}  // namespace
}  // namespace qel::run
