/*
 * Checks, normalises and parses the text of single HTTP header lines, working on the caller's
 * views and sharing no state between calls. The token test behind validHeaderName also gates
 * canonicalHeaderKey and readSetCookie, so all of them agree on what a name is. Malformed input
 * comes back as an unchanged key, an Error or an empty optional, depending on the function.
 */
#include "modules/http_header.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "util/format.h"
#include "util/strings.h"

namespace qel::modules {
namespace {

bool isTokenChar(unsigned char c) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kSymbols.find(static_cast<char>(c)) != std::string_view::npos;
}

bool validCookieValueByte(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\';
}

std::string_view trimAscii(std::string_view text) {
  while (!text.empty() && std::string_view(" \t\r\n").find(text.front()) != text.npos) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::string_view(" \t\r\n").find(text.back()) != text.npos) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

bool validHeaderName(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) { return isTokenChar(c); });
}

bool validHeaderValue(std::string_view value) {
  // The unsigned parameter matters: where char is signed, bytes from 0x80 up would be negative,
  // compare below 0x20 and be refused.
  return std::ranges::none_of(value, [](unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

std::string canonicalHeaderKey(std::string_view name) {
  std::string key(name);
  if (!validHeaderName(name)) return key;
  bool upper = true;
  for (char& c : key) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Set after the letter is handled, so it applies to the next one: in "x-id" the hyphen makes
    // "i" upper case and "i" makes "d" lower.
    upper = c == '-';
  }
  return key;
}

Expected<int> parseStatusLine(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0; at < line.size();) {
    while (at < line.size() && isSpace(line[at])) ++at;
    std::size_t end = at;
    while (end < line.size() && !isSpace(line[end])) ++end;
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end;
  }
  if (fields.size() < 2) {
    return fail(Error(fmt::format("invalid HTTP status line {}", quote(line))));
  }
  std::string_view digits = fields[1];
  // from_chars accepts a minus but no plus, so one plus is dropped here. "+-5" keeps its plus and
  // fails, rather than being read as -5.
  if (digits.starts_with('+') && !digits.starts_with("+-")) digits.remove_prefix(1);
  int status = 0;
  auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
  // Digits followed by anything else, as in "200x", stop the parse early and count as an error.
  if (problem != std::errc() || end != digits.data() + digits.size()) {
    return fail(Error(fmt::format("invalid HTTP status code {}", quote(fields[1]))));
  }
  return status;
}

std::optional<std::string> readSetCookie(std::string_view line) {
  std::string_view text = trimAscii(line);
  std::string_view pair = trimAscii(text.substr(0, text.find(';')));
  std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view name = trimAscii(pair.substr(0, equals));
  std::string_view value = pair.substr(equals + 1);
  if (!validHeaderName(name)) return std::nullopt;
  // Quotes go before the byte check, which refuses them: id="a b"; Path=/ gives id=a b. A lone
  // quote is too short to be a pair and is refused below.
  if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  if (!std::ranges::all_of(value, [](char c) { return validCookieValueByte(c); })) {
    return std::nullopt;
  }
  return std::string(name) + "=" + std::string(value);
}

}  // namespace qel::modules
