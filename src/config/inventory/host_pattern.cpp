#include "config/inventory/host_pattern.h"

#include <charconv>

#include <fmt/format.h>

#include "util/strings.h"

namespace qel::config {
namespace {

// More hosts than any inventory holds: an entry beyond it is a typing error, not a fleet.
constexpr std::size_t kMaxRangeHosts = 100'000;
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool isWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// A label of a host name: word characters, hyphens and ranges, not starting with a hyphen nor
// ending with a hyphen or an underscore.
bool isLabel(std::string_view label) {
  if (label.empty() || label.front() == '-') return false;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '[') {
      std::size_t close = label.find(']', i);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (!isWordChar(label[i]) && label[i] != '-') {
      return false;
    }
  }
  return label.back() != '-' && label.back() != '_';
}

bool isHostName(std::string_view name) {
  for (std::string_view label : split(name, '.')) {
    if (!isLabel(label)) return false;
  }
  return true;
}

bool isIpv6(std::string_view address) {
  return address.find(':') != std::string_view::npos &&
         address.find_first_not_of("0123456789abcdefABCDEF:.[]") == std::string_view::npos;
}

// The address and port of "[address]:port" or "name:port", with the colon outside any range.
std::optional<std::pair<std::string_view, long long>> splitPort(std::string_view entry) {
  std::string_view address = entry;
  std::optional<long long> port;
  auto takePort = [&](std::size_t colon) {
    std::string_view digits = address.substr(colon + 1);
    if (!allDigits(digits)) return false;
    long long value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    port = value;
    return true;
  };
  if (address.starts_with('[')) {
    std::size_t close = address.rfind("]:");
    if (close != std::string_view::npos && close > 1 && takePort(close + 1)) {
      address = address.substr(1, close - 1);
    }
  }
  int depth = 0;
  std::size_t colon = std::string_view::npos;
  int colons = 0;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (address[i] == '[') ++depth;
    if (address[i] == ']') depth = 0;
    if (address[i] == ':' && depth == 0) {
      colon = i;
      ++colons;
    }
  }
  if (colons == 1 && takePort(colon)) address = address.substr(0, colon);
  if (!port) return std::nullopt;
  return std::pair{address, *port};
}

Expected<long long> rangeNumber(std::string_view text) {
  std::string_view digits = trimSpace(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  long long value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return fail(Error("host range bounds and step must be numbers or letters"));
  }
  return value;
}

Error expandRanges(const std::string& name, std::vector<std::string>& hosts) {
  std::size_t open = name.find('[');
  if (open == std::string::npos) {
    hosts.push_back(name);
    return Error();
  }
  std::size_t close = name.find(']', open);
  if (close == std::string::npos) return Error("host range has no closing ]");
  std::string head = name.substr(0, open);
  std::string tail = name.substr(close + 1);
  std::vector<std::string> bounds = split(name.substr(open + 1, close - open - 1), ':');
  if (bounds.size() != 2 && bounds.size() != 3) {
    return Error("host range must be begin:end or begin:end:step");
  }
  std::string begin = bounds[0].empty() ? "0" : bounds[0];
  const std::string& end = bounds[1];
  if (end.empty()) return Error("host range must give its end");
  Expected<long long> step = bounds.size() == 3 ? rangeNumber(bounds[2]) : Expected<long long>(1);
  if (!step) return step.error();
  if (*step == 0) return Error("host range step must not be zero");

  std::vector<std::string> values;
  std::size_t first = kLetters.find(begin);
  std::size_t last = kLetters.find(end);
  if (first != std::string_view::npos && last != std::string_view::npos) {
    if (first > last) return Error("host range must have begin <= end");
    for (long long i = static_cast<long long>(first);
         *step > 0 && i <= static_cast<long long>(last); i += *step) {
      values.emplace_back(1, kLetters[static_cast<std::size_t>(i)]);
    }
  } else {
    std::size_t width = begin.size() > 1 && begin.front() == '0' ? begin.size() : 0;
    if (width != 0 && width != end.size()) {
      return Error("host range must give begin and end in the same width");
    }
    Expected<long long> from = rangeNumber(begin);
    if (!from) return from.error();
    Expected<long long> to = rangeNumber(end);
    if (!to) return to.error();
    // As Python's range(begin, end + 1, step).
    for (long long i = *from; *step > 0 ? i <= *to : i > *to + 1; i += *step) {
      std::string digits = std::to_string(i < 0 ? -i : i);
      if (digits.size() + (i < 0 ? 1 : 0) < width) {
        digits.insert(0, width - digits.size() - (i < 0 ? 1 : 0), '0');
      }
      values.push_back(i < 0 ? "-" + digits : digits);
      if (values.size() > kMaxRangeHosts) break;
    }
  }
  for (const std::string& value : values) {
    if (Error error = expandRanges(head + value + tail, hosts)) return error;
    if (hosts.size() > kMaxRangeHosts) {
      return Error(fmt::format("host range names more than {} hosts", kMaxRangeHosts));
    }
  }
  return Error();
}

}  // namespace

Expected<HostPattern> expandHostPattern(std::string_view entry) {
  if (entry.ends_with(':')) {
    return fail(Error(fmt::format("host {} ends in ':', which only a port may follow", entry)));
  }
  HostPattern pattern;
  std::string name(entry);
  if (auto split = splitPort(entry)) {
    auto [address, port] = *split;
    if (isIpv6(address) || isHostName(address)) {
      name = std::string(address);
      pattern.port = port;
    }
  }
  if (Error error = expandRanges(name, pattern.hosts)) {
    return fail(Error::wrap(fmt::format("host {}", entry), error));
  }
  return pattern;
}

}  // namespace qel::config
