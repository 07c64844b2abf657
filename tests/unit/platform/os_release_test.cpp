/*
 * Checks a parser that turns os-release text into a map of keys and values, from a string or from
 * a file. The tests fix how lines are trimmed, split and unquoted, that a non-empty ID is
 * required, how long a line may be, and how errors name the place. The length cases run through
 * both entry points, which must agree.
 */
#include "platform/os_release.h"

#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "support/temp_dir.h"

namespace qel::platform {
namespace {

using qel::testing::Succeeded;

TEST(ParseOSReleaseContentTest, LineRules) {
  // Blanks around a line go, and it is split at its first equals sign; a line without one, such as
  // NAME, is skipped. The blank before the sign stays in the key "KEY ". Quotes are removed only
  // when the value is one well-formed quoted string, so "2032""05" stays as it stands. Single
  // quotes are removed around one character but not around several, and backquotes keep
  // backslashes. A repeated key takes its last value, here 9.3.
  const std::string text =
      "# a comment\n"
      "   # an indented comment\n"
      "\n"
      "   \t\n"
      "NAME\n"
      "  ID=rocky  \r\n"
      "ID_LIKE=\"rhel centos fedora\"\r\n"
      "PRETTY_NAME=\"Rocky \\\"Blue Onyx\\\"\"\n"
      "ANSI_COLOR=\"0;32\" \n"
      "SUPPORT_END=\"2032\"\"05\"\n"
      "KEY =with space\n"
      "HOME_URL=https://example.org/?a=b\n"
      "LOGO='rhel'\n"
      "SINGLE='x'\n"
      "RAW=`C:\\dir`\n"
      "EMPTY=\n"
      "VERSION_ID=9.2\n"
      "VERSION_ID=\"9.3\"";
  Expected<OSReleaseValues> values = parseOSReleaseContent(text);
  ASSERT_THAT(values, Succeeded());
  const OSReleaseValues expected{
      {"ID", "rocky"},
      {"ID_LIKE", "rhel centos fedora"},
      {"PRETTY_NAME", "Rocky \"Blue Onyx\""},
      {"ANSI_COLOR", "0;32"},
      {"SUPPORT_END", "\"2032\"\"05\""},
      {"KEY ", "with space"},
      {"HOME_URL", "https://example.org/?a=b"},
      {"LOGO", "'rhel'"},
      {"SINGLE", "x"},
      {"RAW", "C:\\dir"},
      {"EMPTY", ""},
      {"VERSION_ID", "9.3"},
  };
  EXPECT_EQ(*values, expected);
}

// An empty ID counts as a missing one, and since the last assignment wins, a later "ID=" undoes an
// earlier "ID=x".
TEST(ParseOSReleaseContentTest, RequiresID) {
  for (const char* text : {"", "NAME=x\n", "ID=\n", "ID=\"\"\n", "ID=x\nID=\n", "# ID=x\n"}) {
    Expected<OSReleaseValues> values = parseOSReleaseContent(text);
    ASSERT_FALSE(values) << text;
    EXPECT_EQ(values.error().message(), "os-release does not contain ID") << text;
  }
}

// The limit counts every byte of a line but its line feed, a carriage return included, wherever
// the line stands and whether or not a line feed ends it.
struct LongLineCase {
  const char* name;
  std::string text;
  std::string error;  // empty when the text is accepted
};

std::vector<LongLineCase> longLineCases() {
  // "X=" takes two bytes, so this line has exactly the permitted length, and one more "a" passes
  // it.
  const std::string longest = "X=" + std::string(kMaxOSReleaseLineLength - 2, 'a');
  const std::string tooLong = longest + "a";
  const std::string second = "os-release line 2 is too long: 65536 bytes or more";
  return {
      {"longest line, then LF", "ID=x\n" + longest + "\n", ""},
      {"longest line at the end", "ID=x\n" + longest, ""},
      {"longest line first", longest + "\nID=x\n", ""},
      {"one byte more, then LF", "ID=x\n" + tooLong + "\nY=1\n", second},
      {"one byte more at the end", "ID=x\n" + tooLong, second},
      {"carriage return counts", "ID=x\n" + longest + "\r\n", second},
      {"long comment", "#" + tooLong + "\nID=x\n",
       "os-release line 1 is too long: 65536 bytes or more"},
  };
}

TEST(ParseOSReleaseTest, LineLengthLimit) {
  qel::testing::TempDir dir;
  for (const LongLineCase& c : longLineCases()) {
    std::string file = dir.write("os-release", c.text);
    // Both entry points must give the same value or the very same message for each case.
    for (const Expected<OSReleaseValues>& values :
         {parseOSReleaseContent(c.text), parseOSRelease(file)}) {
      if (c.error.empty()) {
        ASSERT_THAT(values, Succeeded()) << c.name;
        EXPECT_EQ(values->at("X").size(), kMaxOSReleaseLineLength - 2) << c.name;
      } else {
        ASSERT_FALSE(values) << c.name;
        EXPECT_EQ(values.error().message(), c.error) << c.name;
      }
    }
  }
}

// The message names the failed operation as well as the path. A missing file fails to open, while
// a directory opens and fails only when it is read.
TEST(ParseOSReleaseTest, ReadsFileAndNamesItInErrors) {
  qel::testing::TempDir dir;
  Expected<OSReleaseValues> values =
      parseOSRelease(dir.write("os-release", "ID=\"debian\"\nVERSION_CODENAME=bookworm\n"));
  ASSERT_THAT(values, Succeeded());
  EXPECT_EQ(*values, (OSReleaseValues{{"ID", "debian"}, {"VERSION_CODENAME", "bookworm"}}));

  const std::string missing = dir / "missing";
  EXPECT_EQ(parseOSRelease(missing).error().message(),
            "open " + missing + ": no such file or directory");
  EXPECT_EQ(parseOSRelease(dir.path().string()).error().message(),
            "read " + dir.path().string() + ": is a directory");
}

}  // namespace
}  // namespace qel::platform
