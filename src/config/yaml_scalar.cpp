/*
 * Decides the type of a YAML scalar from its tag and its text. A plain scalar is tried as null,
 * boolean, integer and double in that order and is a text if none fits; the boolean, integer and
 * float tags accept only what their parsers take. The parsers report a mismatch as nullopt, and
 * resolveScalar() alone turns that into an error, so the same parsers serve both ways.
 */
#include "config/yaml_scalar.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>


namespace qel::config {
namespace {

// Tags are compared in their full form, to which the parser expands a shorthand such as !!null.
constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";

bool isNull(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::optional<bool> parseBool(std::string_view text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

// An empty text is refused, so a bare "0x" or "-" is no number. A character that is no hexadecimal
// digit maps to base itself and fails the range test, as 8 does in base 8.
bool allDigits(std::string_view text, int base) {
  if (text.empty()) return false;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : base;
    if (digit >= base) return false;
  }
  return true;
}

// Whatever fits the signed type is stored signed, so 5 has one representation;
// 9223372036854775808, one past the signed maximum, stays unsigned.
Value fromUnsigned(std::uint64_t value) {
  if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Value(static_cast<std::int64_t>(value));
  }
  return Value(value);
}

std::optional<Value> parseUnsigned(std::string_view digits, int base) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // Digits beyond 64 bits, such as 18446744073709551616, end here with a range error.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return fromUnsigned(value);
}

// Integers that fit 64 bits; nullopt for other texts and for integers out of range.
std::optional<Value> parseInt(std::string_view text) {
  // The prefixes are recognised only at the very start, so -0x10 fails the decimal test below and
  // stays a text when plain.
  if (text.starts_with("0o") && allDigits(text.substr(2), 8)) return parseUnsigned(text.substr(2), 8);
  if (text.starts_with("0x") && allDigits(text.substr(2), 16)) {
    return parseUnsigned(text.substr(2), 16);
  }
  bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = !text.empty() && (text.front() == '-' || text.front() == '+')
                                ? text.substr(1)
                                : text;
  if (!allDigits(digits, 10)) return std::nullopt;
  // from_chars accepts no leading plus, so the positive case parses the digits alone. The negative
  // case keeps its minus, because the magnitude of -9223372036854775808 would not fit the signed
  // type.
  if (!negative) return parseUnsigned(digits, 10);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return Value(value);
}

// Length of the run of decimal digits at the start of text.
std::size_t digitRun(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return n;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? on the text without its sign.
bool isFloatSyntax(std::string_view text) {
  // In 1.5e3 the whole part, the fraction and the exponent take one digit each and nothing is
  // left, so it matches. "5." and ".5" match too; "." has no digit on either side and "1e" has no
  // exponent digits.
  std::size_t whole = digitRun(text);
  text.remove_prefix(whole);
  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    std::size_t fraction = digitRun(text);
    if (whole == 0 && fraction == 0) return false;
    text.remove_prefix(fraction);
  } else if (whole == 0) {
    return false;
  }
  if (text.empty()) return true;
  if (text.front() != 'e' && text.front() != 'E') return false;
  text.remove_prefix(1);
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  std::size_t exponent = digitRun(text);
  return exponent > 0 && exponent == text.size();
}

std::optional<Value> parseFloat(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  std::string_view unsigned_text =
      !text.empty() && (text.front() == '-' || text.front() == '+') ? text.substr(1) : text;
  if (unsigned_text == ".inf" || unsigned_text == ".Inf" || unsigned_text == ".INF") {
    double infinity = std::numeric_limits<double>::infinity();
    return Value(negative ? -infinity : infinity);
  }
  // Compared with its sign still on, so -.nan is not a number here.
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    return Value(std::numeric_limits<double>::quiet_NaN());
  }
  // The syntax is checked first because from_chars would also accept words such as inf and nan
  // without the dot.
  if (!isFloatSyntax(unsigned_text)) return std::nullopt;
  double value = 0;
  const char* end = unsigned_text.data() + unsigned_text.size();
  auto [stop, error] = std::from_chars(unsigned_text.data(), end, value);
  // A number outside the range of double, such as 1e999, gives nullopt, and a plain one then stays
  // a text.
  if (error != std::errc() || stop != end) return std::nullopt;
  return Value(negative ? -value : value);
}

// The scalar itself stays out of the message: it may be a secret.
Error invalid(std::string_view tag) { return Error(fmt::format("invalid {} value", tag)); }

// Integers go before doubles because 12 matches the float syntax as well and would lose its
// integer type.
Value resolvePlain(std::string_view text) {
  if (isNull(text)) return Value();
  if (std::optional<bool> b = parseBool(text)) return Value(*b);
  if (std::optional<Value> i = parseInt(text)) return *i;
  if (std::optional<Value> d = parseFloat(text)) return *d;
  return Value(std::string(text));
}

}  // namespace

Expected<Value> resolveScalar(std::string_view tag, std::string_view text) {
  if (tag == kPlainTag) return resolvePlain(text);
  if (tag == kNullTag) return Value();
  if (tag == kBoolTag) {
    if (std::optional<bool> b = parseBool(text)) return Value(*b);
    return fail(invalid("!!bool"));
  }
  if (tag == kIntTag) {
    if (std::optional<Value> i = parseInt(text)) return *i;
    return fail(invalid("!!int"));
  }
  if (tag == kFloatTag) {
    if (std::optional<Value> d = parseFloat(text)) return *d;
    // Decimal integers were already taken by parseFloat(); this catches the prefixed forms, so
    // !!float 0x10 gives 16.0.
    if (std::optional<Value> i = parseInt(text)) {
      if (const auto* s = i->as<std::int64_t>()) return Value(static_cast<double>(*s));
      // parseInt() yields one of the two integer types, so a value that is not signed must be
      // unsigned.
      return Value(static_cast<double>(*i->as<std::uint64_t>()));
    }
    return fail(invalid("!!float"));
  }
  // Quoted scalars, !!str and tags of the document's own.
  return Value(std::string(text));
}

}  // namespace qel::config
