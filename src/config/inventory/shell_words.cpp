#include "config/inventory/shell_words.h"

#include <optional>

namespace qel::config {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

Expected<std::vector<std::string>> splitShellWords(std::string_view line) {
  std::vector<std::string> words;
  std::optional<std::string> word;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (isBlank(c)) {
      if (word) words.push_back(std::move(*word));
      word.reset();
      continue;
    }
    if (c == '#') break;
    if (!word) word.emplace();
    if (c == '\\') {
      if (++i == line.size()) return fail(Error("no character after the last backslash"));
      *word += line[i];
    } else if (c == '\'' || c == '"') {
      std::size_t close = i + 1;
      for (; close < line.size() && line[close] != c; ++close) {
        bool escapes = c == '"' && line[close] == '\\' && close + 1 < line.size() &&
                       (line[close + 1] == '"' || line[close + 1] == '\\');
        if (escapes) ++close;
        *word += line[close];
      }
      if (close == line.size()) return fail(Error("no closing quotation"));
      i = close;
    } else {
      *word += c;
    }
  }
  if (word) words.push_back(std::move(*word));
  return words;
}

}  // namespace qel::config
