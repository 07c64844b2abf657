#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qel {

// One hunk of a unified diff: its header line ("@@ -3,7 +3,8 @@") and then its lines, each
// prefixed by ' ', '-' or '+', without line feeds. A line that ends its file without a line feed is
// followed by the line "\ No newline at end of file".
struct DiffHunk {
  std::string header;
  std::vector<std::string> lines;
};

// The hunks that turn before into after, with three lines of context, as `diff -u` gives them.
// Empty when the two are equal. Texts too large to compare line by line in bounded memory give
// one hunk that replaces every line between their common beginning and common end.
std::vector<DiffHunk> unifiedDiff(std::string_view before, std::string_view after);

}  // namespace qel
