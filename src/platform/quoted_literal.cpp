#include "platform/quoted_literal.h"

#include "util/utf8.h"

namespace qel::platform {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

std::optional<unsigned> hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

bool isCodePoint(char32_t value) {
  return value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
}

// Decodes the character or escape at text[at], appends it to out and moves at past it; false when
// it is not a valid one inside a literal quoted with quote.
bool unquoteCharacter(std::string_view text, std::size_t& at, char quote, std::string& out) {
  char c = text[at];
  if (static_cast<unsigned char>(c) >= 0x80) {
    std::size_t length = utf8SequenceLength(text, at);
    if (length == 0) {
      out += kReplacementCharacter;
      ++at;
    } else {
      out += text.substr(at, length);
      at += length;
    }
    return true;
  }
  if (c != '\\') {
    out += c;
    ++at;
    return true;
  }
  if (at + 1 >= text.size()) return false;
  char kind = text[at + 1];
  at += 2;
  switch (kind) {
    case 'a': out += '\a'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'v': out += '\v'; return true;
    case '\\': out += '\\'; return true;
    case '\'':
    case '"':
      if (kind != quote) return false;
      out += kind;
      return true;
    case 'x':
    case 'u':
    case 'U': {
      std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 8;
      if (at + digits > text.size()) return false;
      char32_t value = 0;
      for (std::size_t k = 0; k < digits; ++k) {
        std::optional<unsigned> digit = hexDigit(text[at + k]);
        if (!digit) return false;
        value = value << 4 | *digit;
      }
      at += digits;
      if (kind == 'x') {
        out += static_cast<char>(value);
        return true;
      }
      if (!isCodePoint(value)) return false;
      appendUtf8(out, value);
      return true;
    }
    default:
      if (!isOctalDigit(kind) || at + 2 > text.size()) return false;
      if (!isOctalDigit(text[at]) || !isOctalDigit(text[at + 1])) return false;
      unsigned value = (kind - '0') << 6 | (text[at] - '0') << 3 | (text[at + 1] - '0');
      at += 2;
      if (value > 255) return false;
      out += static_cast<char>(value);
      return true;
  }
}

std::optional<std::string> unquoteBackQuoted(std::string_view text) {
  if (text.find('`', 1) != text.size() - 1) return std::nullopt;
  std::string content;
  for (char c : text.substr(1, text.size() - 2)) {
    if (c != '\r') content += c;
  }
  return content;
}

std::optional<std::string> unquoteEscaped(std::string_view text) {
  char quote = text.front();
  std::size_t closing = text.find(quote, 1);
  if (closing == std::string_view::npos) return std::nullopt;

  // Without escapes the content stands as it is, provided it is well-formed.
  std::string_view plain = text.substr(0, closing);
  if (plain.find('\\') == std::string_view::npos && plain.find('\n') == std::string_view::npos) {
    std::string_view content = text.substr(1, closing - 1);
    bool valid = quote == '"' ? isValidUtf8(content)
                              : content.empty() || utf8SequenceLength(content, 0) == content.size();
    if (valid) {
      if (closing != text.size() - 1) return std::nullopt;
      return std::string(content);
    }
  }

  std::string content;
  std::size_t at = 1;
  while (at < text.size() && text[at] != quote) {
    if (text[at] == '\n' || !unquoteCharacter(text, at, quote, content)) return std::nullopt;
    if (quote == '\'') break;
  }
  if (at != text.size() - 1 || text[at] != quote) return std::nullopt;
  return content;
}

}  // namespace

std::optional<std::string> unquoteLiteral(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  switch (text.front()) {
    case '`':
      return unquoteBackQuoted(text);
    case '"':
    case '\'':
      return unquoteEscaped(text);
    default:
      return std::nullopt;
  }
}

}  // namespace qel::platform
