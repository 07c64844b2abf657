/*
 * Small text helpers that work byte by byte. The trimming and line functions return views into the
 * caller's text, which must outlive them, while the others build new strings. Both oneLine and
 * firstLine rest on nonBlankLines, which in turn uses trimSpace and isSpace.
 */
#include "util/strings.h"

#include <algorithm>

namespace qel {

// A fixed set that, unlike std::isspace, does not depend on the locale and accepts negative char
// values.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The characters form a set, not a suffix: trimming "ab" from "abcba" leaves "abc".
std::string_view trimRight(std::string_view text, std::string_view characters) {
  while (!text.empty() && characters.find(text.back()) != std::string_view::npos) {
    text.remove_suffix(1);
  }
  return text;
}

std::string toLower(std::string_view text) {
  std::string lower(text);
  // Only A to Z change, so the bytes of multi-byte UTF-8 characters pass through untouched.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return lower;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string join(const std::vector<std::string>& words, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += separator;
    joined += words[i];
  }
  return joined;
}

// Gives one part more than there are separators: "a,,b" has an empty middle part, and an empty
// text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern matches everywhere without advancing start, so the loop below would not end.
  if (from.empty()) return std::string(text);
  std::string result;
  std::size_t start = 0;
  // Matches do not overlap and inserted text is not searched again: "aa" to "b" turns "aaa" into
  // "ba".
  for (std::size_t at; (at = text.find(from, start)) != std::string_view::npos;
       start = at + from.size()) {
    result.append(text.substr(start, at - start));
    result.append(to);
  }
  result.append(text.substr(start));
  return result;
}

namespace {

// The lines of text, split at line feeds and carriage returns, trimmed; blank ones left out.
std::vector<std::string_view> nonBlankLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // With no line break left the search gives npos, which min turns into the end of the text. The
    // empty piece inside "\r\n" is dropped as blank.
    const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
    std::string_view line = trimSpace(text.substr(0, end));
    if (!line.empty()) lines.push_back(line);
    // The last line has no break to skip, and removing more than the text holds would be
    // undefined.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

}  // namespace

std::string oneLine(std::string_view text) {
  std::string joined;
  for (std::string_view line : nonBlankLines(text)) {
    // A line starting with ':' or ';' continues the one before, so "a", "b" and ": c" become "a /
    // b: c". Reading front is valid because blank lines are already gone.
    if (!joined.empty() && line.front() != ':' && line.front() != ';') joined += " / ";
    joined += line;
  }
  return joined;
}

std::string_view firstLine(std::string_view text) {
  std::vector<std::string_view> lines = nonBlankLines(text);
  // The view points into text, not into the local vector, so it stays valid after the return.
  return lines.empty() ? std::string_view() : lines.front();
}

}  // namespace qel
