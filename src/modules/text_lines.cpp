/*
 * Turns file text into lines and back, with two splitters that differ at the end of the text: for
 * "a\n\n" splitLines gives only "a", while scanLines gives "a" and an empty line.
 */
#include "modules/text_lines.h"

#include <fmt/format.h>

#include "util/strings.h"

namespace qel::modules {

std::vector<std::string> splitLines(std::string_view text) {
  text = trimRight(text, "\n");
  if (text.empty()) return {};
  return split(text, '\n');
}

Expected<std::vector<std::string>> scanLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.size() >= kMaxScannedLine) {
      return fail(Error(fmt::format("line {} is too long ({} bytes or more)", lines.size() + 1,
                                    kMaxScannedLine)));
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    // The last line may lack a line feed; npos + 1 would wrap to 0 and the loop would never end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines) { return join(lines, "\n") + "\n"; }

}  // namespace qel::modules
