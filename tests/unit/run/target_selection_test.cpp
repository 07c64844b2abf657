/*
 * Checks how the -limit option becomes a list of name patterns and how those patterns pick
 * targets. The text is either a comma-separated list or, after "@", the path of a file with one
 * pattern a line. parse fails when no pattern results, selects then answers for a single name, and
 * checkEveryPatternMatches looks for a pattern that fits none of the known targets.
 */
#include "run/target_selection.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/local_file_system.h"
#include "support/error_matchers.h"
#include "support/memory_file_system.h"
#include "support/temp_dir.h"

namespace qel::run {
namespace {

using qel::testing::FailedWith;
using qel::testing::Succeeded;
using ::testing::ElementsAre;
using ::testing::Eq;

// A comma-separated list, which reads no file.
Expected<TargetSelection> parsed(std::string_view option) {
  // An empty file system is enough for a list. It is gone once this returns, so the selection must
  // not depend on it afterwards.
  qel::testing::MemoryFileSystem fs;
  return TargetSelection::parse({}, fs, option);
}

TEST(TargetSelectionTest, SelectsTheNamesThatAnyPatternMatches) {
  // A pattern has to cover the whole name and is case-sensitive: node1 leaves both node10 and
  // Node1. Spaces around an entry are trimmed and empty entries dropped, so " node1 ,, node2 ,"
  // holds two patterns and does not select the empty name.
  const struct {
    std::string option;
    std::vector<std::string> selected;
    std::vector<std::string> left;
  } cases[] = {
      {"node1", {"node1"}, {"node10", "node", "Node1", " node1"}},
      {"node1*,web?", {"node1", "node12", "node1.example.test", "web1"}, {"web12", "web", "node2"}},
      {"[ab]x", {"ax", "bx"}, {"cx", "abx", "[ab]x"}},
      {"node[!1]", {"node2"}, {"node1", "node22"}},
      // Without flags "*" spans slashes and leading dots, and a backslash escapes.
      {"*", {"a/b", ".hidden"}, {}},
      {"web\\*", {"web*"}, {"web1"}},
      {" node1 ,, node2 ,", {"node1", "node2"}, {"node3", ""}},
  };
  for (const auto& c : cases) {
    const Expected<TargetSelection> selection = parsed(c.option);
    ASSERT_THAT(selection, Succeeded()) << c.option;
    for (const std::string& name : c.selected) {
      EXPECT_TRUE(selection->selects(name)) << c.option << " should select " << name;
    }
    for (const std::string& name : c.left) {
      EXPECT_FALSE(selection->selects(name)) << c.option << " should leave " << name;
    }
  }
}

TEST(TargetSelectionTest, ReadsOnePatternALineFromAnAtFile) {
  qel::testing::TempDir dir;
  // The spaces and carriage return around node1 are trimmed, blank lines are skipped, and "#"
  // starts a comment line even after leading spaces.
  const std::string path = dir.write(
      "fleet.txt", "# the web tier\n\n  node1  \r\nweb?\n   # node2\n#node3\nnode4, node5\n");
  files::LocalFileSystem fs;
  Expected<TargetSelection> selection = TargetSelection::parse({}, fs, "@" + path);
  ASSERT_THAT(selection, Succeeded());
  EXPECT_TRUE(selection->selects("node1"));
  EXPECT_TRUE(selection->selects("web1"));
  // A comma is part of a line's pattern, not a separator.
  EXPECT_TRUE(selection->selects("node4, node5"));
  // This would be selected if the last line had been split at its comma.
  EXPECT_FALSE(selection->selects("node4"));
  EXPECT_FALSE(selection->selects("node2"));
  EXPECT_FALSE(selection->selects("node3"));
}

TEST(TargetSelectionTest, RejectsOptionsThatSelectNothing) {
  qel::testing::TempDir dir;
  const std::string comments = dir.write("comments.txt", "# nothing yet\n\n   \n");
  // The directory case needs a real file system. Its message ends in the read error's own text,
  // which is why the check below compares only the start.
  files::LocalFileSystem fs;
  const struct {
    std::string option;
    std::string message;
  } cases[] = {
      {"", "-limit \"\": no target name or pattern"},
      {", ,,", "-limit \", ,,\": no target name or pattern"},
      {"@", "-limit @: no file name after \"@\""},
      {"@" + comments, "-limit @" + comments + ": no target name or pattern"},
      {"@" + dir / "missing.txt", "-limit @" + dir / "missing.txt" + ": file does not exist"},
      {"@" + dir.path().string(),
       "-limit @" + dir.path().string() + ": read " + dir.path().string() + ": "},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(TargetSelection::parse({}, fs, c.option),
                FailedWith(::testing::StartsWith(c.message)))
        << c.option;
  }
}

TEST(TargetSelectionTest, NamesTheFirstPatternThatMatchesNoTarget) {
  const std::vector<std::string> names = {"node1", "node12", "web1", "db1"};
  const struct {
    std::string option;
    std::vector<std::string> names;
    std::string unmatched;
  } cases[] = {
      {"node1*,web?,db1", names, ""},
      // Two patterns match nothing; the first is named.
      {"node1*,web??,db2,web1", names, "web??"},
      {"node1", {}, "node1"},
  };
  for (const auto& c : cases) {
    const Expected<TargetSelection> selection = parsed(c.option);
    ASSERT_THAT(selection, Succeeded()) << c.option;
    const Error error = selection->checkEveryPatternMatches(c.names);
    if (c.unmatched.empty()) {
      EXPECT_THAT(error, Succeeded()) << c.option;
    } else {
      EXPECT_THAT(error, FailedWith(Eq("-limit pattern \"" + c.unmatched +
                                       "\" matches no target of the deployment file")))
          << c.option;
    }
  }
}

}  // namespace
}  // namespace qel::run
