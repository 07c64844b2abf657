#include "config/inventory/yaml11_scalar.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "util/strings.h"

namespace qel::config {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allOf(std::string_view text, std::string_view characters) {
  return !text.empty() && text.find_first_not_of(characters) == std::string_view::npos;
}

std::string withoutUnderscores(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '_') out += c;
  }
  return out;
}

std::optional<bool> boolean(std::string_view text) {
  for (std::string_view word : {"yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}) {
    if (text == word) return true;
  }
  for (std::string_view word : {"no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}) {
    if (text == word) return false;
  }
  return std::nullopt;
}

// A run of digits and underscores starting with a digit, as [0-9][0-9_]*.
std::size_t digitRun(std::string_view text) {
  if (text.empty() || !isDigit(text.front())) return 0;
  std::size_t n = 1;
  while (n < text.size() && (isDigit(text[n]) || text[n] == '_')) ++n;
  return n;
}

// (:[0-5]?[0-9])+ at the start of text; its length, 0 when there is none.
std::size_t base60Run(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] == ':') {
    std::size_t digits = 0;
    while (n + 1 + digits < text.size() && isDigit(text[n + 1 + digits]) && digits < 2) ++digits;
    if (digits == 0 || (digits == 2 && text[n + 1] > '5')) break;
    n += 1 + digits;
  }
  return n;
}

std::string_view withoutSign(std::string_view text) {
  return !text.empty() && (text.front() == '-' || text.front() == '+') ? text.substr(1) : text;
}

bool isFloat(std::string_view text) {
  std::string_view body = withoutSign(text);
  if (body == ".inf" || body == ".Inf" || body == ".INF") return true;
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return true;
  auto exponentOk = [](std::string_view rest) {
    if (rest.empty()) return true;
    return rest.size() >= 3 && (rest[0] == 'e' || rest[0] == 'E') &&
           (rest[1] == '-' || rest[1] == '+') && allOf(rest.substr(2), "0123456789");
  };
  if (text.starts_with('.')) {
    std::size_t n = 1;
    while (n < text.size() && (isDigit(text[n]) || text[n] == '_')) ++n;
    return n > 1 && exponentOk(text.substr(n));
  }
  std::size_t whole = digitRun(body);
  if (whole == 0) return false;
  std::string_view rest = body.substr(whole);
  std::size_t base60 = base60Run(rest);
  rest.remove_prefix(base60);
  if (!rest.starts_with('.')) return false;
  rest.remove_prefix(1);
  while (!rest.empty() && (isDigit(rest.front()) || rest.front() == '_')) rest.remove_prefix(1);
  return base60 > 0 ? rest.empty() : exponentOk(rest);
}

bool isInt(std::string_view text) {
  std::string_view body = withoutSign(text);
  if (body.starts_with("0b")) return allOf(body.substr(2), "01_");
  if (body.starts_with("0x")) return allOf(body.substr(2), "0123456789abcdefABCDEF_");
  if (body == "0") return true;
  if (body.starts_with('0')) return allOf(body.substr(1), "01234567_");
  std::size_t whole = digitRun(body);
  if (whole == 0) return false;
  return whole == body.size() || base60Run(body.substr(whole)) == body.size() - whole;
}

// The parts of a base-60 number, most significant first, combined.
template <typename Number>
Number base60(const std::vector<Number>& parts) {
  Number value = 0;
  for (Number part : parts) value = value * 60 + part;
  return value;
}

std::optional<Value> integer(std::string_view text) {
  bool negative = text.starts_with('-');
  std::string digits = withoutUnderscores(withoutSign(text));
  int base = 10;
  if (digits.starts_with("0b")) {
    base = 2;
    digits.erase(0, 2);
  } else if (digits.starts_with("0x")) {
    base = 16;
    digits.erase(0, 2);
  } else if (digits.size() > 1 && digits.front() == '0') {
    base = 8;
  }
  std::uint64_t magnitude = 0;
  if (digits.find(':') != std::string::npos) {
    std::vector<std::uint64_t> parts;
    for (const std::string& part : split(digits, ':')) parts.push_back(std::stoull(part));
    magnitude = base60(parts);
  } else {
    auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
      return std::nullopt;
    }
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude <= kMax) return Value(static_cast<std::int64_t>(magnitude));
    return Value(magnitude);
  }
  if (magnitude <= kMax) return Value(-static_cast<std::int64_t>(magnitude));
  if (magnitude == kMax + 1) return Value(std::numeric_limits<std::int64_t>::min());
  return std::nullopt;
}

Value floating(std::string_view text) {
  std::string body = toLower(withoutUnderscores(withoutSign(text)));
  double sign = text.starts_with('-') ? -1.0 : 1.0;
  if (body == ".inf") return Value(sign * std::numeric_limits<double>::infinity());
  if (body == ".nan") return Value(std::numeric_limits<double>::quiet_NaN());
  if (body.find(':') != std::string::npos) {
    std::vector<double> parts;
    for (const std::string& part : split(body, ':'))
      parts.push_back(std::strtod(part.c_str(), nullptr));
    return Value(sign * base60(parts));
  }
  return Value(sign * std::strtod(body.c_str(), nullptr));
}

// Reads n digits (n within [least, most]) at text[i]; -1 when there are fewer than least.
int digits(std::string_view text, std::size_t& i, std::size_t least, std::size_t most) {
  std::size_t start = i;
  int value = 0;
  while (i < text.size() && i - start < most && isDigit(text[i]))
    value = value * 10 + (text[i++] - '0');
  return i - start < least ? -1 : value;
}

// A YAML 1.1 timestamp with a time of day, as the inventory's tool prints it: Python's isoformat of
// the datetime it makes, "2001-12-14T21:59:43.100000-05:00". A date alone prints as it is written.
std::optional<std::string> timestamp(std::string_view text) {
  std::size_t i = 0;
  int year = digits(text, i, 4, 4);
  if (year < 0 || i >= text.size() || text[i++] != '-') return std::nullopt;
  int month = digits(text, i, 1, 2);
  if (month < 0 || i >= text.size() || text[i++] != '-') return std::nullopt;
  int day = digits(text, i, 1, 2);
  if (day < 0 || i >= text.size()) return std::nullopt;
  if (text[i] == 'T' || text[i] == 't') {
    ++i;
  } else {
    std::size_t blanks = i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == blanks) return std::nullopt;
  }
  int hour = digits(text, i, 1, 2);
  if (hour < 0 || i >= text.size() || text[i++] != ':') return std::nullopt;
  int minute = digits(text, i, 2, 2);
  if (minute < 0 || i >= text.size() || text[i++] != ':') return std::nullopt;
  int second = digits(text, i, 2, 2);
  if (second < 0) return std::nullopt;
  std::string fraction;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && isDigit(text[i]); ++i) fraction += text[i];
  }
  fraction = fraction.substr(0, 6);
  fraction.resize(6, '0');
  std::string zone;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == 'Z') {
    ++i;
    zone = "+00:00";
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    char sign = text[i++];
    int zoneHour = digits(text, i, 1, 2);
    int zoneMinute = 0;
    if (zoneHour < 0) return std::nullopt;
    if (i < text.size() && text[i] == ':') {
      ++i;
      zoneMinute = digits(text, i, 2, 2);
      if (zoneMinute < 0) return std::nullopt;
    }
    if (zoneHour == 0 && zoneMinute == 0) sign = '+';
    zone = fmt::format("{}{:02}:{:02}", sign, zoneHour, zoneMinute);
  }
  if (i != text.size()) return std::nullopt;
  std::string micro = fraction == "000000" ? "" : "." + fraction;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", year, month, day, hour, minute,
                     second, micro, zone);
}

}  // namespace

Value resolveYaml11Scalar(std::string_view text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return Value();
  }
  if (std::optional<bool> b = boolean(text)) return Value(*b);
  if (isFloat(text)) return floating(text);
  if (isInt(text)) {
    if (std::optional<Value> i = integer(text)) return *i;
  }
  if (std::optional<std::string> time = timestamp(text)) return Value(std::move(*time));
  return Value(std::string(text));
}

}  // namespace qel::config
