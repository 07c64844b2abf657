/*
 * Checks how expandHostPattern turns one inventory entry into host names and an optional port. One
 * table holds entries that expand, the other entries that must fail. The first compares the names
 * joined by blanks, so their order counts as much as their spelling. The second compares whole
 * messages, so rewording an error breaks it.
 */
#include "config/inventory/host_pattern.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "util/strings.h"

namespace qel::config {
namespace {

using qel::testing::FailedWith;
using qel::testing::Succeeded;

TEST(HostPatternTest, PortsAndRangesAsAnsibleExpandsThem) {
  struct Case {
    const char* entry;
    const char* hosts;
    // No port is expected for foo-:22, whose colon and digits stay in the name, nor for fe80::1,
    // whose colons belong to the address.
    std::optional<long long> port;
  };
  // Both ends of a range count and the step adds to begin: n[1:10:4] gives 1, 5 and 9, as 13 would
  // pass 10. Letters run from a to z and on to A, so h[y:B] names four hosts. With two ranges the
  // last one varies fastest.
  const Case cases[] = {
      {"node1", "node1", std::nullopt},
      {"node1:2222", "node1", 2222},
      {"192.0.2.1:23", "192.0.2.1", 23},
      {"[::1]:22", "::1", 22},
      {"fe80::1", "fe80::1", std::nullopt},
      {"foo-:22", "foo-:22", std::nullopt},
      {"web[01:03].example.com", "web01.example.com web02.example.com web03.example.com",
       std::nullopt},
      {"n[1:10:4]", "n1 n5 n9", std::nullopt},
      {"n[:2]", "n0 n1 n2", std::nullopt},
      {"db-[a:c]", "db-a db-b db-c", std::nullopt},
      {"h[y:B]", "hy hz hA hB", std::nullopt},
      {"h[a:e:2]", "ha hc he", std::nullopt},
      {"h[-1:1]", "h-1 h0 h1", std::nullopt},
      {"h[3:1]", "", std::nullopt},
      {"h[1:2]x[a:b]:99", "h1xa h1xb h2xa h2xb", 99},
  };
  for (const Case& c : cases) {
    Expected<HostPattern> pattern = expandHostPattern(c.entry);
    // Has to stop the test on failure, since the next lines dereference the pattern.
    ASSERT_THAT(pattern, Succeeded()) << c.entry;
    EXPECT_EQ(join(pattern->hosts, " "), c.hosts) << c.entry;
    EXPECT_EQ(pattern->port, c.port) << c.entry;
  }
}

TEST(HostPatternTest, Errors) {
  // A backward range fails with letters, as in h[c:a], while the numeric h[3:1] above expands to
  // nothing.
  const std::pair<const char*, const char*> cases[] = {
      {"h:", "host h: ends in ':', which only a port may follow"},
      {"h[1]", "host h[1]: host range must be begin:end or begin:end:step"},
      {"h[01:3]", "host h[01:3]: host range must give begin and end in the same width"},
      {"h[c:a]", "host h[c:a]: host range must have begin <= end"},
      {"h[1:2:0]", "host h[1:2:0]: host range step must not be zero"},
      {"h[1:x]", "host h[1:x]: host range bounds and step must be numbers or letters"},
      {"h[1:2", "host h[1:2: host range has no closing ]"},
      {"h[1:999999]", "host h[1:999999]: host range names more than 100000 hosts"},
  };
  for (auto [entry, message] : cases) {
    EXPECT_THAT(expandHostPattern(entry), FailedWith(::testing::Eq(message))) << entry;
  }
}

}  // namespace
}  // namespace qel::config
