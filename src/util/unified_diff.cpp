#include "util/unified_diff.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include <fmt/format.h>

namespace qel {
namespace {

constexpr std::size_t kContext = 3;
// The common-subsequence table holds one cell per pair of differing lines; past this many cells
// (8 MB) the diff gives up on finding common lines inside the differing stretch.
constexpr std::size_t kMaxTableCells = 2'000'000;
constexpr std::string_view kNoNewline = "\\ No newline at end of file";

// The lines of text, each with its line feed when it has one: a last line without a line feed
// then differs from the same text with one, as it does for diff.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

// A stretch of old lines [oldBegin, oldEnd) replaced by the new lines [newBegin, newEnd).
struct Change {
  std::size_t oldBegin, oldEnd, newBegin, newEnd;
};

// The changes between the lines of a and b, in order, found through a longest common subsequence
// of the stretch between their common first and last lines.
std::vector<Change> findChanges(const std::vector<std::string_view>& a,
                                const std::vector<std::string_view>& b) {
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  const std::size_t n = a.size() - prefix - suffix;
  const std::size_t m = b.size() - prefix - suffix;
  if (n == 0 && m == 0) return {};
  if (n == 0 || m == 0 || n + 1 > kMaxTableCells / (m + 1)) {
    return {{prefix, prefix + n, prefix, prefix + m}};
  }

  // Numbering the lines turns each comparison in the table into an integer comparison.
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  auto number = [&](std::string_view line) {
    return numbers.try_emplace(line, static_cast<std::uint32_t>(numbers.size())).first->second;
  };
  std::vector<std::uint32_t> x(n), y(m);
  for (std::size_t i = 0; i < n; ++i) x[i] = number(a[prefix + i]);
  for (std::size_t j = 0; j < m; ++j) y[j] = number(b[prefix + j]);

  // common[i * (m + 1) + j]: the length of a longest common subsequence of x[i..] and y[j..].
  std::vector<std::uint32_t> common((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return common[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      at(i, j) = x[i] == y[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }

  std::vector<Change> changes;
  std::size_t i = 0, j = 0;
  auto matching = [&] { return i < n && j < m && x[i] == y[j]; };
  while (i < n || j < m) {
    if (matching()) {
      ++i;
      ++j;
      continue;
    }
    Change change{prefix + i, 0, prefix + j, 0};
    while ((i < n || j < m) && !matching()) {
      if (j == m || (i < n && at(i + 1, j) >= at(i, j + 1))) {
        ++i;
      } else {
        ++j;
      }
    }
    change.oldEnd = prefix + i;
    change.newEnd = prefix + j;
    changes.push_back(change);
  }
  return changes;
}

// A hunk's range of one side in diff's form: "start,count", "start" alone for one line, and for no
// lines the number of the line before ("0,0" in an empty file).
std::string range(std::size_t begin, std::size_t count) {
  if (count == 0) return fmt::format("{},0", begin);
  if (count == 1) return fmt::format("{}", begin + 1);
  return fmt::format("{},{}", begin + 1, count);
}

void addLine(DiffHunk& hunk, char prefix, std::string_view line) {
  const bool terminated = line.ends_with('\n');
  if (terminated) line.remove_suffix(1);
  std::string text(1, prefix);
  text += line;
  hunk.lines.push_back(std::move(text));
  if (!terminated) hunk.lines.emplace_back(kNoNewline);
}

}  // namespace

std::vector<DiffHunk> unifiedDiff(std::string_view before, std::string_view after) {
  const std::vector<std::string_view> a = splitLines(before);
  const std::vector<std::string_view> b = splitLines(after);
  const std::vector<Change> changes = findChanges(a, b);

  std::vector<DiffHunk> hunks;
  for (std::size_t first = 0; first < changes.size();) {
    // Changes whose contexts touch or overlap share a hunk, as in diff.
    std::size_t last = first;
    while (last + 1 < changes.size() &&
           changes[last + 1].oldBegin - changes[last].oldEnd <= 2 * kContext) {
      ++last;
    }
    const Change& head = changes[first];
    const Change& tail = changes[last];
    const std::size_t leading = std::min(head.oldBegin, kContext);
    const std::size_t trailing = std::min(a.size() - tail.oldEnd, kContext);
    const std::size_t oldBegin = head.oldBegin - leading;
    const std::size_t newBegin = head.newBegin - leading;
    const std::size_t oldEnd = tail.oldEnd + trailing;
    const std::size_t newEnd = tail.newEnd + trailing;

    DiffHunk hunk;
    hunk.header = fmt::format("@@ -{} +{} @@", range(oldBegin, oldEnd - oldBegin),
                              range(newBegin, newEnd - newBegin));
    for (std::size_t i = oldBegin; i < head.oldBegin; ++i) addLine(hunk, ' ', a[i]);
    for (std::size_t k = first; k <= last; ++k) {
      const Change& change = changes[k];
      for (std::size_t i = change.oldBegin; i < change.oldEnd; ++i) addLine(hunk, '-', a[i]);
      for (std::size_t j = change.newBegin; j < change.newEnd; ++j) addLine(hunk, '+', b[j]);
      const std::size_t unchangedEnd = k < last ? changes[k + 1].oldBegin : oldEnd;
      for (std::size_t i = change.oldEnd; i < unchangedEnd; ++i) addLine(hunk, ' ', a[i]);
    }
    hunks.push_back(std::move(hunk));
    first = last + 1;
  }
  return hunks;
}

}  // namespace qel
