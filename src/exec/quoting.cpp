/*
 * Builds shell text from words and turns a command's result into an error.
 */
#include "exec/quoting.h"

#include <fmt/format.h>

#include "util/strings.h"

namespace qel::exec {

std::string shellQuote(std::string_view word) {
  std::string text = "'";
  for (char c : word) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      text += "'\\''";
    } else {
      text += c;
    }
  }
  return text + "'";
}

std::string shellJoin(const std::vector<std::string>& words) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ' ';
    line += shellQuote(words[i]);
  }
  return line;
}

Error commandError(std::string_view name, const Result& result, const Error& error) {
  if (error) return Error::wrap(fmt::format("{} failed", name), error);
  if (result.exitCode == 0) return {};
  // The line break keeps the end of the output apart from the start of the errors; trimming
  // removes it when either is empty.
  std::string detail(trimSpace(result.standardOutput + "\n" + result.standardError));
  if (detail.empty()) detail = "package manager returned no diagnostic output";
  return Error(fmt::format("{} failed with exit code {}: {}", name, result.exitCode, detail));
}

}  // namespace qel::exec
