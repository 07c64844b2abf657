#include "util/strings.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

// What the error line makes of relayed messages: ssh's CR LF, a package manager's several lines,
// and what the run wraps around them.
TEST(StringsTest, OneLineAndFirstLine) {
  const struct {
    const char* text;
    const char* oneLine;
    const char* firstLine;
  } cases[] = {
      {"", "", ""},
      {"plain message", "plain message", "plain message"},
      {"ssh: connect to host f2 port 22: Connection refused\r\n",
       "ssh: connect to host f2 port 22: Connection refused",
       "ssh: connect to host f2 port 22: Connection refused"},
      {"no route\n", "no route", "no route"},
      {"  trailing blanks \t\r\n\r\n", "trailing blanks", "trailing blanks"},
      {"\n\nE: Unable to locate package mervanth-node\nE: Package has no installation candidate",
       "E: Unable to locate package mervanth-node / E: Package has no installation candidate",
       "E: Unable to locate package mervanth-node"},
      {"downloading 10%\r100%\rdone", "downloading 10% / 100% / done", "downloading 10%"},
      {"first\r\n\r\n   \r\n  second  \n\n", "first / second", "first"},
      {"\r\n \t \n", "", ""},
      // What the run wrote after a message that ended in a line break goes on the same line.
      {"Refresh package metadata: refused\r\n: context canceled",
       "Refresh package metadata: refused: context canceled", "Refresh package metadata: refused"},
      {"2 of 5 targets failed: f2: refused\r\n; f4: reset\r\n",
       "2 of 5 targets failed: f2: refused; f4: reset", "2 of 5 targets failed: f2: refused"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oneLine(c.text), c.oneLine) << c.text;
    EXPECT_EQ(firstLine(c.text), c.firstLine) << c.text;
  }
}

}  // namespace
}  // namespace qel
