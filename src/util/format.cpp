/*
 * Turns values into text for display. Lists and maps call back into formatValue for every element,
 * so nested values recurse down to plain ones. Floats take their shortest digits from
 * std::to_chars and are then laid out again according to the exponent. Quoting walks the bytes and
 * looks at UTF-8 sequences only from 0x80 up.
 */
#include "util/format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "util/overloaded.h"
#include "util/utf8.h"

namespace qel {
namespace {

// Entries appear in the iteration order of the container; nothing is sorted here.
template <typename Entries>
std::string formatMap(const Entries& entries) {
  std::string text = "map[";
  bool first = true;
  for (const auto& [key, value] : entries) {
    if (!first) text += ' ';
    first = false;
    text += key;
    text += ':';
    text += formatValue(Value(value));
  }
  return text + "]";
}

// Texts are not quoted, so a list holding "a b" and a list holding "a" and "b" both print as [a
// b].
template <typename Elements>
std::string formatElements(const Elements& elements) {
  std::string text = "[";
  bool first = true;
  for (const auto& element : elements) {
    if (!first) text += ' ';
    first = false;
    text += formatValue(Value(element));
  }
  return text + "]";
}

}  // namespace

std::string formatValue(const Value& value) {
  return std::visit(
      Overloaded{
          [](std::monostate) -> std::string { return "<nil>"; },
          [](bool b) -> std::string { return b ? "true" : "false"; },
          [](std::int64_t i) { return std::to_string(i); },
          [](std::uint64_t i) { return std::to_string(i); },
          [](double d) { return formatFloat(d); },
          [](const std::string& s) { return s; },
          [](const Value::List& l) { return formatElements(l); },
          [](const Value::StringList& l) { return formatElements(l); },
          [](const Value::Map& m) { return formatMap(m); },
          [](const Value::StringMap& m) { return formatMap(m); },
      },
      value.storage());
}

std::string formatFloat(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Zero compares equal to negative zero, so only the sign bit tells them apart.
  if (value == 0) return std::signbit(value) ? "-0" : "0";

  // The longest shortest form of a double takes 24 characters, so the conversion cannot run out of
  // room and its error code is ignored.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;
  std::string scientific(buffer, end);  // [-]d[.ddd]e[+-]XX
  std::size_t e = scientific.find('e');
  int exponent = std::atoi(scientific.c_str() + e + 1);
  std::string sign = scientific[0] == '-' ? "-" : "";
  std::string digits;
  for (std::size_t i = sign.size(); i < e; ++i) {
    if (scientific[i] != '.') digits += scientific[i];
  }

  // 1500000 has the digits "15" and exponent 6, so it becomes "1.5e+06"; the exponent has at least
  // two digits.
  if (exponent < -4 || exponent >= 6) {
    std::string mantissa = digits.substr(0, 1);
    if (digits.size() > 1) mantissa += "." + digits.substr(1);
    return fmt::format("{}{}e{}{:02d}", sign, mantissa, exponent < 0 ? '-' : '+', std::abs(exponent));
  }
  // 0.0015 has the digits "15" and exponent -3, so two zeros go between the point and the digits.
  if (exponent < 0) return sign + "0." + std::string(-exponent - 1, '0') + digits;
  auto integerDigits = static_cast<std::size_t>(exponent) + 1;
  // 1500 has the digits "15" but four integer places, so two zeros are appended. With more digits
  // than places the point goes in between: "125" with exponent 1 is 12.5.
  if (digits.size() <= integerDigits) return sign + digits + std::string(integerDigits - digits.size(), '0');
  return sign + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
}

std::string quote(std::string_view text) {
  static const char* const kHex = "0123456789abcdef";
  std::string quoted = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t length = utf8SequenceLength(text, i);
      // No valid sequence starts here. Only this one byte is escaped, so the next one is judged
      // afresh and may begin a valid sequence.
      if (length == 0) {
        quoted += "\\x";
        quoted += kHex[c >> 4];
        quoted += kHex[c & 0xF];
        ++i;
        continue;
      }
      // U+0080 to U+00A0 are encoded as C2 80 to C2 A0, so the second byte already equals the code
      // point.
      if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0xA0) {
        // C1 control characters and the no-break space are not printable.
        unsigned code = static_cast<unsigned char>(text[i + 1]);
        quoted += fmt::format("\\u{:04x}", code);
      } else {
        quoted.append(text.substr(i, length));
      }
      i += length;
      continue;
    }
    switch (c) {
      case '\a': quoted += "\\a"; break;
      case '\b': quoted += "\\b"; break;
      case '\f': quoted += "\\f"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      case '\v': quoted += "\\v"; break;
      case '\\': quoted += "\\\\"; break;
      case '"': quoted += "\\\""; break;
      default:
        // Control characters without a short escape, and DEL; other ASCII characters are copied as
        // they are.
        if (c < 0x20 || c == 0x7F) {
          quoted += "\\x";
          quoted += kHex[c >> 4];
          quoted += kHex[c & 0xF];
        } else {
          quoted += static_cast<char>(c);
        }
    }
    ++i;
  }
  return quoted + "\"";
}

std::string formatList(const Value::StringList& words) { return formatValue(Value(words)); }

}  // namespace qel
