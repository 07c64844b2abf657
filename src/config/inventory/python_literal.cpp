#include "config/inventory/python_literal.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "util/format.h"
#include "util/utf8.h"

namespace qel::config {
namespace {

// Why a text is not taken as a literal: it spells none (and stays a text), or it spells one that
// has no counterpart here.
struct NotLiteral {};
struct Unsupported {
  std::string_view kind;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentifierChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
// The character a backslash and one letter stand for.
std::optional<char> simpleEscape(char c) {
  constexpr std::string_view kLetters = "\\'\"abfnrtv";
  constexpr std::string_view kMeanings = "\\'\"\a\b\f\n\r\t\v";
  std::size_t at = kLetters.find(c);
  if (at == std::string_view::npos) return std::nullopt;
  return kMeanings[at];
}

int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// A recursive-descent reader of the expressions ast.literal_eval accepts. Failures are thrown as
// NotLiteral or Unsupported and caught at the top.
class LiteralParser {
 public:
  explicit LiteralParser(std::string_view text) : text_(text) {}

  Value parseAll() {
    // literal_eval strips leading blanks and tabs itself.
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    Value value = parseTuple(/*closing=*/'\0');
    skipSpace();
    if (pos_ != text_.size()) throw NotLiteral{};
    return value;
  }

 private:
  // Blanks and comments between tokens; the text is one line, or lines inside brackets.
  void skipSpace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\f' || (depth_ > 0 && (c == '\n' || c == '\r'))) {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  bool take(char c) {
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  char peek() {
    skipSpace();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }

  // Expressions separated by commas: one without a comma is itself, more make a tuple (a list).
  Value parseTuple(char closing) {
    Value::List items;
    bool comma = false;
    while (peek() != closing) {
      items.push_back(parseExpression());
      if (!take(',')) break;
      comma = true;
    }
    if (items.empty() && closing == '\0') throw NotLiteral{};
    if (items.size() == 1 && !comma) return std::move(items.front());
    return Value(std::move(items));
  }

  Value parseExpression() {
    Value left = parseSigned();
    // Only a complex number may be written as a sum, and its imaginary part has failed already.
    char c = peek();
    if (c == '+' || c == '-') {
      ++pos_;
      static_cast<void>(parseSigned());
      throw NotLiteral{};
    }
    return left;
  }

  Value parseSigned() {
    char c = peek();
    if (c != '+' && c != '-') return parseAtom();
    ++pos_;
    Value operand = parseAtom();
    if (!lastWasNumber_) throw NotLiteral{};
    if (c == '+') return operand;
    if (const auto* i = operand.as<std::int64_t>()) {
      if (*i == std::numeric_limits<std::int64_t>::min()) {
        throw Unsupported{"integer beyond 64 bits"};
      }
      return Value(-*i);
    }
    if (const auto* u = operand.as<std::uint64_t>()) {
      if (*u == std::uint64_t{1} << 63) return Value(std::numeric_limits<std::int64_t>::min());
      throw Unsupported{"integer beyond 64 bits"};
    }
    return Value(-*operand.as<double>());
  }

  Value parseAtom() {
    lastWasNumber_ = false;
    char c = peek();
    if (c == '(') return parseBracketed('(', ')');
    if (c == '[') return parseBracketed('[', ']');
    if (c == '{') return parseBraces();
    if (isDigit(c) || (c == '.' && pos_ + 1 < text_.size() && isDigit(text_[pos_ + 1]))) {
      return parseNumber();
    }
    if (c == '.') {
      if (text_.substr(pos_, 3) == "...") throw Unsupported{"ellipsis"};
      throw NotLiteral{};
    }
    if (c == '\'' || c == '"') return parseStrings();
    if (isIdentifierChar(c)) {
      std::size_t start = pos_;
      while (pos_ < text_.size() && isIdentifierChar(text_[pos_])) ++pos_;
      std::string_view word = text_.substr(start, pos_ - start);
      if (pos_ < text_.size() && (text_[pos_] == '\'' || text_[pos_] == '"') && isPrefix(word)) {
        pos_ = start;
        return parseStrings();
      }
      if (word == "True") return Value(true);
      if (word == "False") return Value(false);
      if (word == "None") return Value();
    }
    throw NotLiteral{};
  }

  Value parseBracketed(char open, char close) {
    take(open);
    ++depth_;
    Value inner = peek() == close ? Value(Value::List{}) : Value();
    if (inner.isNull()) {
      if (open == '(') {
        inner = parseTuple(close);
      } else {
        Value::List items;
        while (peek() != close) {
          items.push_back(parseExpression());
          if (!take(',')) break;
        }
        inner = Value(std::move(items));
      }
    }
    if (!take(close)) throw NotLiteral{};
    --depth_;
    // A parenthesised number stays a number for a sign before it; nothing else does.
    lastWasNumber_ = open == '(' &&
                     (inner.is<std::int64_t>() || inner.is<std::uint64_t>() || inner.is<double>());
    return inner;
  }

  Value parseBraces() {
    take('{');
    ++depth_;
    ValueMap map;
    bool first = true;
    while (peek() != '}') {
      Value key = parseExpression();
      if (!take(':')) {
        if (first && (peek() == ',' || peek() == '}')) throw Unsupported{"set"};
        throw NotLiteral{};
      }
      map[keyText(key)] = parseExpression();
      first = false;
      if (!take(',')) break;
    }
    if (!take('}')) throw NotLiteral{};
    --depth_;
    lastWasNumber_ = false;
    return Value(std::move(map));
  }

  // A key as the inventory's tool prints it in JSON.
  static std::string keyText(const Value& key) {
    if (const auto* s = key.as<std::string>()) return *s;
    if (const auto* b = key.as<bool>()) return *b ? "true" : "false";
    if (key.isNull()) return "null";
    if (key.is<std::int64_t>() || key.is<std::uint64_t>()) return formatValue(key);
    if (const auto* d = key.as<double>()) return pythonFloat(*d);
    throw Unsupported{"dict key that is a collection"};
  }

  static std::string pythonFloat(double d) {
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    std::string text = formatFloat(d);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
  }

  // Digits of the given base with single underscores between them; the digits without them.
  std::string digitPart(int base) {
    std::string digits;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '_' && !digits.empty() && pos_ + 1 < text_.size() &&
          digitValue(text_[pos_ + 1]) < base) {
        ++pos_;
        continue;
      }
      if (digitValue(c) >= base) break;
      digits += c;
      ++pos_;
    }
    return digits;
  }

  Value parseNumber() {
    lastWasNumber_ = true;
    if (text_[pos_] == '0' && pos_ + 1 < text_.size()) {
      char marker = static_cast<char>(text_[pos_ + 1] | 0x20);
      int base = marker == 'x' ? 16 : marker == 'o' ? 8 : marker == 'b' ? 2 : 0;
      if (base != 0) {
        pos_ += 2;
        if (pos_ < text_.size() && text_[pos_] == '_') ++pos_;
        std::string digits = digitPart(base);
        if (digits.empty()) throw NotLiteral{};
        endOfNumber();
        return integer(digits, base);
      }
    }
    std::string whole = digitPart(10);
    std::string number = whole;
    bool isFloat = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      isFloat = true;
      number += '.';
      if (pos_ < text_.size() && isDigit(text_[pos_])) number += digitPart(10);
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      std::size_t mark = pos_++;
      std::string exponent = "e";
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
        exponent += text_[pos_++];
      }
      if (pos_ < text_.size() && isDigit(text_[pos_])) {
        number += exponent + digitPart(10);
        isFloat = true;
      } else {
        pos_ = mark;
      }
    }
    if (pos_ < text_.size() && (text_[pos_] == 'j' || text_[pos_] == 'J')) {
      throw Unsupported{"complex number"};
    }
    endOfNumber();
    if (isFloat) {
      double value = std::strtod(number.c_str(), nullptr);
      return Value(value);
    }
    // Python refuses leading zeros in a decimal integer other than zero itself.
    if (whole.size() > 1 && whole.front() == '0' &&
        whole.find_first_not_of('0') != std::string::npos) {
      throw NotLiteral{};
    }
    return integer(whole, 10);
  }

  void endOfNumber() {
    if (pos_ < text_.size() && (isIdentifierChar(text_[pos_]) || text_[pos_] == '.')) {
      throw NotLiteral{};
    }
  }

  static Value integer(const std::string& digits, int base) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc() || end != digits.data() + digits.size()) {
      throw Unsupported{"integer beyond 64 bits"};
    }
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Value(static_cast<std::int64_t>(value));
    }
    return Value(value);
  }

  static bool isPrefix(std::string_view word) {
    if (word.empty() || word.size() > 2) return false;
    std::string lower;
    for (char c : word) lower += static_cast<char>(c | 0x20);
    return lower == "r" || lower == "u" || lower == "b" || lower == "f" || lower == "rb" ||
           lower == "br" || lower == "fr" || lower == "rf";
  }

  // Adjacent string literals, joined; texts and bytes do not mix.
  Value parseStrings() {
    std::string joined;
    std::optional<bool> bytes;
    while (true) {
      skipSpace();
      std::size_t start = pos_;
      while (pos_ < text_.size() && isIdentifierChar(text_[pos_])) ++pos_;
      std::string prefix;
      for (char c : text_.substr(start, pos_ - start)) prefix += static_cast<char>(c | 0x20);
      if (pos_ >= text_.size() || (text_[pos_] != '\'' && text_[pos_] != '"') ||
          (!prefix.empty() && !isPrefix(prefix))) {
        pos_ = start;
        break;
      }
      bool isBytes = prefix.find('b') != std::string::npos;
      if (prefix.find('f') != std::string::npos) throw NotLiteral{};
      if (bytes && *bytes != isBytes) throw NotLiteral{};
      bytes = isBytes;
      joined += stringBody(prefix.find('r') != std::string::npos, isBytes);
    }
    lastWasNumber_ = false;
    return Value(std::move(joined));
  }

  std::string stringBody(bool raw, bool bytes) {
    char quote = text_[pos_];
    bool triple = text_.substr(pos_, 3) == std::string(3, quote);
    pos_ += triple ? 3 : 1;
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) throw NotLiteral{};
      char c = text_[pos_];
      if (c == quote && (!triple || text_.substr(pos_, 3) == std::string(3, quote))) {
        pos_ += triple ? 3 : 1;
        return out;
      }
      if ((c == '\n' || c == '\r') && !triple) throw NotLiteral{};
      if (bytes && static_cast<unsigned char>(c) >= 0x80) throw NotLiteral{};
      ++pos_;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) throw NotLiteral{};
      if (raw) {
        // A backslash keeps the quote after it inside the string, and stays itself.
        out += c;
        out += text_[pos_++];
        continue;
      }
      escape(out, bytes);
    }
  }

  void escape(std::string& out, bool bytes) {
    char c = text_[pos_++];
    if (c == '\n') return;
    if (std::optional<char> meaning = simpleEscape(c)) {
      out += *meaning;
      return;
    }
    if (c >= '0' && c <= '7') {
      char32_t code = static_cast<char32_t>(c - '0');
      for (int n = 1; n < 3 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '7';
           ++n) {
        code = code * 8 + static_cast<char32_t>(text_[pos_++] - '0');
      }
      appendCode(out, code, bytes);
      return;
    }
    int width = c == 'x' ? 2 : bytes ? 0 : c == 'u' ? 4 : c == 'U' ? 8 : 0;
    if (width == 0) {
      // \N{name} spells a character by its name, which this reader does not know.
      if (c == 'N' && !bytes) throw NotLiteral{};
      out += '\\';
      out += c;
      return;
    }
    char32_t code = 0;
    for (int n = 0; n < width; ++n) {
      if (pos_ >= text_.size() || digitValue(text_[pos_]) >= 16) throw NotLiteral{};
      code = code * 16 + static_cast<char32_t>(digitValue(text_[pos_++]));
    }
    appendCode(out, code, bytes);
  }

  static void appendCode(std::string& out, char32_t code, bool bytes) {
    if (bytes) {
      if (code > 0xff) throw NotLiteral{};
      out += static_cast<char>(code);
      return;
    }
    if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) throw NotLiteral{};
    appendUtf8(out, code);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  // Whether the atom just read is a number (or one in parentheses), which a sign may precede.
  bool lastWasNumber_ = false;
};

}  // namespace

Expected<Value> evalPythonLiteral(std::string_view text) {
  try {
    return LiteralParser(text).parseAll();
  } catch (const NotLiteral&) {
    return Value(std::string(text));
  } catch (const Unsupported& unsupported) {
    return fail(Error(fmt::format("a Python {} has no counterpart here", unsupported.kind)));
  }
}

}  // namespace qel::config
