#include "support/fake_target_replies.h"

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "util/format.h"
#include "util/system_error.h"

namespace qel::testing::fake_target {

exec::Outcome answered(std::string standardOutput, std::string standardError, int exitCode) {
  return {exec::Result{std::move(standardOutput), std::move(standardError), exitCode}, Error()};
}

exec::Outcome notFound(const std::string& program) {
  return {exec::Result{"", "", -1}, systemError(fmt::format("start {}", quote(program)), ENOENT)};
}

std::vector<std::string> shellWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'') {
      std::size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) end = line.size();
      word += line.substr(i + 1, end - i - 1);
      i = end;
      inWord = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
      inWord = true;
    } else if (c == ' ') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::string option(const std::vector<std::string>& words, std::string_view name) {
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == name) return words[i + 1];
  }
  return {};
}

std::string parentOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

std::string nextLine(std::istream& input) {
  std::string line;
  std::getline(input, line);
  return line;
}

}  // namespace qel::testing::fake_target
