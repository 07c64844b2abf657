/*
 * Checks the quoting of words for a POSIX shell and the wording of errors built from a command's
 * outcome. All expectations are exact texts, including inner blank lines.
 */
#include "exec/quoting.h"

#include <gtest/gtest.h>

#include "support/error_matchers.h"

namespace qel::exec {
namespace {

using qel::testing::Succeeded;

TEST(ShellQuoteTest, QuotesEveryWord) {
  // A single quote cannot be escaped inside single quotes, so it closes the text, adds \' and
  // opens it again.
  const std::pair<const char*, const char*> cases[] = {
      {"", "''"},
      {"cat", "'cat'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"a b\n$x `y`", "'a b\n$x `y`'"},
  };
  for (auto [word, text] : cases) EXPECT_EQ(shellQuote(word), text) << word;
  EXPECT_EQ(quoted("it's"), shellQuote("it's"));
}

TEST(ShellJoinTest, JoinsQuotedWords) {
  EXPECT_EQ(shellJoin({"cat", "/etc/os-release"}), "'cat' '/etc/os-release'");
  EXPECT_EQ(shellJoin({}), "");
}

TEST(CommandErrorTest, Shapes) {
  EXPECT_THAT(commandError("dnf", Result{"out", "err", 0}, Error()), Succeeded());

  Error start("no such file");
  Error failed = commandError("chown", Result{"", "", -1}, start);
  EXPECT_EQ(failed.message(), "chown failed: no such file");
  EXPECT_TRUE(failed.is(start));

  // Both streams are joined by a line feed and only the outer blanks are trimmed, hence three line
  // feeds between out and err.
  EXPECT_EQ(commandError("rpm --import", Result{" out \n", "\nerr\n", 3}, Error()).message(),
            "rpm --import failed with exit code 3: out \n\n\nerr");
  EXPECT_EQ(commandError("systemctl start x", Result{"\n", " ", 1}, Error()).message(),
            "systemctl start x failed with exit code 1: package manager returned no diagnostic output");
}

}  // namespace
}  // namespace qel::exec
