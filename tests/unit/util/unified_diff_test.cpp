/*
 * Checks unifiedDiff in three ways: against a table of expected hunks, against the installed diff
 * run on the same table, and by applying the hunks to the old text to see whether the new one
 * results. The last way needs no expected hunks, so it also serves for random and very large
 * texts.
 */
#include "util/unified_diff.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qel {
namespace {

// The hunks as diff prints them, one line feed after each line.
std::string render(const std::vector<DiffHunk>& hunks) {
  std::string text;
  for (const DiffHunk& hunk : hunks) {
    text += hunk.header + "\n";
    for (const std::string& line : hunk.lines) text += line + "\n";
  }
  return text;
}

// The field hunks holds the expected output in the form render gives it, headers and lines run
// together; name only labels a failure.
struct DiffCase {
  const char* name;
  const char* before;
  const char* after;
  const char* hunks;
};

const DiffCase kCases[] = {
    {"no change", "a\nb\n", "a\nb\n", ""},
    {"no change without final line feed", "a\nb", "a\nb", ""},
    {"both empty", "", "", ""},
    {"new file", "", "x\ny\n", "@@ -0,0 +1,2 @@\n+x\n+y\n"},
    {"emptied file", "x\n", "", "@@ -1 +0,0 @@\n-x\n"},
    {"middle line of ten", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n",
     "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
    {"final line feed added", "x\na", "x\na\n",
     "@@ -1,2 +1,2 @@\n x\n-a\n\\ No newline at end of file\n+a\n"},
    {"final line feed missing", "x\na\n", "x\na",
     "@@ -1,2 +1,2 @@\n x\n-a\n+a\n\\ No newline at end of file\n"},
    {"unterminated line as context", "1\n2\n3", "1\nX\n3",
     "@@ -1,3 +1,3 @@\n 1\n-2\n+X\n 3\n\\ No newline at end of file\n"},
    {"unterminated line replaced", "1\n2\n3\n4\n5", "1\n2\n3\n4\nX",
     "@@ -2,4 +2,4 @@\n 2\n 3\n 4\n-5\n\\ No newline at end of file\n+X\n"
     "\\ No newline at end of file\n"},
    {"one-line ranges", "b\n", "a\nb\n", "@@ -1 +1,2 @@\n+a\n b\n"},
    {"replaced lines removed first", "a\nb\nc\nd\n", "a\nB\nC\nd\n",
     "@@ -1,4 +1,4 @@\n a\n-b\n-c\n+B\n+C\n d\n"},
    // Seven unchanged lines between two changes: each change gets its own hunk.
    {"distant changes", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n",
     "1\n2\nX\n4\n5\n6\n7\n8\n9\n10\nY\n12\n13\n14\n15\n16\n",
     "@@ -1,6 +1,6 @@\n 1\n 2\n-3\n+X\n 4\n 5\n 6\n"
     "@@ -8,7 +8,7 @@\n 8\n 9\n 10\n-11\n+Y\n 12\n 13\n 14\n"},
    // Six unchanged lines between them: the contexts meet and the hunks join.
    {"near changes", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n",
     "1\n2\nX\n4\n5\n6\n7\n8\n9\nY\n11\n12\n13\n14\n15\n16\n",
     "@@ -1,13 +1,13 @@\n 1\n 2\n-3\n+X\n 4\n 5\n 6\n 7\n 8\n 9\n-10\n+Y\n 11\n 12\n 13\n"},
    {"insertion and deletion apart", "a\nb\nc\nd\ne\nf\n", "a\nnew\nb\nc\nd\nf\n",
     "@@ -1,6 +1,6 @@\n a\n+new\n b\n c\n d\n-e\n f\n"},
};

TEST(UnifiedDiffTest, Hunks) {
  for (const DiffCase& c : kCases)
    EXPECT_EQ(render(unifiedDiff(c.before, c.after)), c.hunks) << c.name;
}

// The output of diff -u on the same texts, without its two file name lines.
std::string gnuDiff(const std::string& before, const std::string& after) {
  // Stays in scope until pclose has waited for the command, which reads the two files written
  // here.
  testing::TempDir dir;
  // The two lines cut off by tail hold file names and times, which differ from run to run.
  std::string command =
      "diff -u " + dir.write("before", before) + " " + dir.write("after", after) + " | tail -n +3";
  FILE* pipe = popen(command.c_str(), "r");
  // This text equals no expected hunks, so the comparison in the caller fails and shows it.
  if (pipe == nullptr) return "popen failed";
  std::string output;
  char buffer[4096];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, got);
  }
  pclose(pipe);
  return output;
}

// Confirms the table itself: its expected hunks must be what a separate implementation prints.
TEST(UnifiedDiffTest, AgreesWithDiff) {
  if (std::system("diff --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "diff is not installed";
  for (const DiffCase& c : kCases) EXPECT_EQ(gnuDiff(c.before, c.after), c.hunks) << c.name;
}

// Applies hunks to before as patch would, failing the test on a hunk that does not fit.
std::string applyHunks(const std::string& before, const std::vector<DiffHunk>& hunks) {
  // Each line keeps its line feed, so an unterminated last line differs from a terminated one:
  // "x\na" splits into "x\n" and "a".
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < before.size();) {
    std::size_t end = before.find('\n', at);
    end = end == std::string::npos ? before.size() : end + 1;
    lines.push_back(before.substr(at, end - at));
    at = end;
  }
  std::string result;
  // Index of the first old line that is neither copied nor used up by a hunk yet.
  std::size_t next = 0;
  for (const DiffHunk& hunk : hunks) {
    // "@@ -start[,count] +start[,count] @@"
    std::size_t start = 0, count = 1, newStart = 0, newCount = 1;
    // One number read is enough for each range. In "@@ -1 +1,2 @@" the first count is absent and
    // keeps its default of 1.
    const std::size_t plus = hunk.header.find(" +");
    if (!hunk.header.starts_with("@@ -") || plus == std::string::npos ||
        std::sscanf(hunk.header.c_str() + 4, "%zu,%zu", &start, &count) < 1 ||
        std::sscanf(hunk.header.c_str() + plus + 2, "%zu,%zu", &newStart, &newCount) < 1) {
      ADD_FAILURE() << "bad header " << hunk.header;
      return result;
    }
    // Context lines count on both sides, and the backslash marker on neither.
    std::size_t oldLines = 0, newLines = 0;
    for (const std::string& line : hunk.lines) {
      oldLines += line[0] == ' ' || line[0] == '-';
      newLines += line[0] == ' ' || line[0] == '+';
    }
    EXPECT_EQ(oldLines, count) << hunk.header;
    EXPECT_EQ(newLines, newCount) << hunk.header;
    // Header numbers start at 1 and indexes at 0, hence the subtraction. An empty old range names
    // the line before the insertion, which already equals the index to insert at: "-0,0" gives 0.
    const std::size_t begin = count == 0 ? start : start - 1;
    // Hunks must come in order and must not overlap.
    EXPECT_GE(begin, next) << hunk.header;
    for (; next < begin && next < lines.size(); ++next) result += lines[next];
    for (std::size_t k = 0; k < hunk.lines.size(); ++k) {
      const std::string& line = hunk.lines[k];
      if (line[0] == '\\') continue;
      // The marker follows the line it describes, so one has to look ahead to know whether this
      // line ends in a line feed.
      const bool terminated = k + 1 == hunk.lines.size() || hunk.lines[k + 1][0] != '\\';
      const std::string text = line.substr(1) + (terminated ? "\n" : "");
      if (line[0] == ' ' || line[0] == '-') {
        // Context and removed lines must equal the old text. A mismatch is recorded and the loop
        // goes on, because the fatal ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_EQ(next < lines.size() ? lines[next] : "(end of file)", text) << hunk.header;
        ++next;
      }
      if (line[0] == ' ' || line[0] == '+') result += text;
    }
  }
  for (; next < lines.size(); ++next) result += lines[next];
  return result;
}

// Random edits of random texts: whatever the alignment, the hunks turn before into after.
TEST(UnifiedDiffTest, HunksRebuildTheNewText) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(7);
  // So few words make many equal lines, which leaves several possible alignments to choose from.
  const char* words[] = {"a", "b", "c", "key=value", ""};
  auto pick = [&](std::size_t n) {
    // The upper bound is inclusive, so the result is 0 to n - 1 and n must be at least 1.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  for (int round = 0; round < 500; ++round) {
    std::vector<std::string> lines(pick(25));
    for (std::string& line : lines) line = words[pick(5)];
    std::vector<std::string> edited = lines;
    for (std::size_t edits = pick(6); edits > 0; --edits) {
      std::size_t at = pick(edited.size() + 1);
      // A position at the end has no line to erase, so it always inserts; this also covers an
      // empty list.
      if (pick(2) == 0 || at == edited.size()) {
        edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(at), words[pick(5)]);
      } else {
        edited.erase(edited.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
    auto text = [&](const std::vector<std::string>& all) {
      std::string joined;
      for (const std::string& line : all) joined += line + "\n";
      // About a third of the texts lose their last line feed. Both texts draw separately, so they
      // may differ in nothing else.
      if (!joined.empty() && pick(3) == 0) joined.pop_back();
      return joined;
    };
    const std::string before = text(lines), after = text(edited);
    const std::vector<DiffHunk> hunks = unifiedDiff(before, after);
    EXPECT_EQ(applyHunks(before, hunks), after) << before << "---\n" << after;
    // Hunks must appear exactly when the texts differ.
    EXPECT_EQ(hunks.empty(), before == after);
  }
}

// 1500 by 1500 differing lines pass the size of the comparison table: one hunk replaces them all.
TEST(UnifiedDiffTest, LargeTextsGiveOneHunk) {
  // The texts hold 0 to 1499 and 1 to 1500, so they have 1499 lines in common, yet the expected
  // hunk replaces everything.
  std::string before, after;
  for (int line = 0; line < 1500; ++line) {
    before += std::to_string(line) + "\n";
    after += std::to_string(line + 1) + "\n";
  }
  const std::vector<DiffHunk> hunks = unifiedDiff(before, after);
  ASSERT_EQ(hunks.size(), 1u);
  EXPECT_EQ(hunks[0].header, "@@ -1,1500 +1,1500 @@");
  EXPECT_EQ(hunks[0].lines.front(), "-0");
  // All 1500 removed lines come first, at indexes 0 to 1499, so this is the first added one.
  EXPECT_EQ(hunks[0].lines[1500], "+1");
  EXPECT_EQ(applyHunks(before, hunks), after);
}

}  // namespace
}  // namespace qel
