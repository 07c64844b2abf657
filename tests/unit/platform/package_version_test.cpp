/*
 * Checks which texts may serve as a package version and how two rpm versions are ordered. The
 * ordering table is compared in both directions and, on a machine that has rpm, against rpm's own
 * answer, so the expected column is tested as well as the code. A version without a release is
 * treated as matching any release.
 */
#include "platform/package_version.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace qel::platform {
namespace {

// The first character must be a letter or digit. Blanks, a trailing line feed, shell characters,
// "/", "=", a comma and bytes outside ASCII are refused wherever they stand.
TEST(PackageVersionTextTest, OnlyVersionCharactersAfterALetterOrDigit) {
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"1.2-1", true},     {"1:2.0~rc1+dfsg-3_el9", true},
      {"v2", true},        {"20240101", true},
      {"", false},         {"-1.2", false},  // would read as an option
      {".1", false},       {"~1", false},
      {"1.2 -y", false},   {"1.2;reboot", false},
      {"1.2$(id)", false}, {"1.2*", false},
      {"1.2/..", false},   {"1.2\n", false},
      {"1.2=3", false},    {"1,2", false},
      {"\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPackageVersionText(c.text), c.accepted) << c.text;
}

// rpm's own ordering of two versions, from the rpm program when this machine has it.
std::optional<int> rpmOrdering(const std::string& a, const std::string& b) {
  // Both versions are put into the shell command as they stand, so a new table row must not
  // contain quotes.
  const std::string command = "rpm --eval '%{lua: local a, b = rpm.ver(\"" + a + "\"), rpm.ver(\"" +
                              b + "\"); print(a < b and -1 or (a == b and 0 or 1))}' 2>/dev/null";
  // Ties pclose to the pipe, so that each return below closes it.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  char buffer[16] = {};
  // Without rpm the shell prints nothing to the pipe, and the empty read becomes "no answer"
  // instead of a failure.
  if (!fgets(buffer, sizeof buffer, pipe.get())) return std::nullopt;
  const std::string answer(buffer);
  if (answer.starts_with("-1")) return -1;
  if (answer.starts_with("0")) return 0;
  if (answer.starts_with("1")) return 1;
  return std::nullopt;
}

TEST(RpmVersionOrderTest, SortsAsRpmDoes) {
  // Numbers compare by value, so 1.10 follows 1.9 and 010 equals 10. A tilde sorts before the bare
  // version; a caret sorts after it but before 1.0.1. The epoch outweighs everything else and is 0
  // when absent, and different separators count as equal.
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.0-1", "1.0-1", 0},      {"1.0-1", "1.0-2", -1},     {"1.10-1", "1.9-1", 1},
      {"1.010-1", "1.10-1", 0},   {"1.0a-1", "1.0-1", 1},     {"1.0-1", "1.0.1-1", -1},
      {"1.0~rc1-1", "1.0-1", -1}, {"1.0^git1-1", "1.0-1", 1}, {"1.0^git1-1", "1.0.1-1", -1},
      {"1.a-1", "1.1-1", -1},     {"2.0-1", "1:1.0-1", -1},   {"1:1.0-1", "1.9-1", 1},
      {"0:1.0-1", "1.0-1", 0},    {"1.0_1-1", "1.0.1-1", 0},  {"1.2-1.el9", "1.2-1.el8", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareRpmVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign.
    EXPECT_EQ(compareRpmVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    if (std::optional<int> rpm = rpmOrdering(c.a, c.b)) {
      EXPECT_EQ(*rpm, c.order) << "rpm orders " << c.a << " vs " << c.b << " otherwise";
    }
  }
}

// A pin without a release means any release of that version, as rpm's queries read it.
TEST(RpmVersionOrderTest, VersionWithoutReleaseMatchesEveryRelease) {
  // Releases are compared only when both sides have one; a differing version still decides, as 1.1
  // against 1.2-3 shows. Such a match is not transitive, since 1.2 equals releases that differ
  // from each other, so mixed forms should not be sorted with it.
  EXPECT_EQ(compareRpmVersions("1.2", "1.2-3"), 0);
  EXPECT_EQ(compareRpmVersions("1.2-3", "1.2"), 0);
  EXPECT_EQ(compareRpmVersions("1.1", "1.2-3"), -1);
}

}  // namespace
}  // namespace qel::platform
