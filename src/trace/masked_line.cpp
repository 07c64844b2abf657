#include "trace/masked_line.h"

#include <algorithm>
#include <optional>

#include "trace/sensitive.h"
#include "util/strings.h"

namespace qel::trace {
namespace {

bool isCommentMarker(char c) { return c == '#' || c == ';' || c == '!'; }

// The line with the value of a sensitive key masked, or nothing when the line holds no such key.
std::optional<std::string> maskKeyValue(std::string_view line) {
  const std::size_t separator = line.find_first_of("=:");
  if (separator == std::string_view::npos) return std::nullopt;
  std::string_view key = line.substr(0, separator);
  while (!key.empty() && (isSpace(key.front()) || isCommentMarker(key.front()))) {
    key.remove_prefix(1);
  }
  key = trimSpace(key);
  if (key.empty() || std::ranges::any_of(key, isSpace) || !isSensitiveKey(key)) {
    return std::nullopt;
  }
  std::size_t valueStart = separator + 1;
  while (valueStart < line.size() && isSpace(line[valueStart])) ++valueStart;
  std::string masked(line.substr(0, valueStart));
  masked += kMask;
  return masked;
}

bool endsAuthority(char c) { return c == '/' || c == '?' || c == '#' || isSpace(c); }

}  // namespace

// The user information runs to the last '@' before the host's end, as URL parsers read it, so a
// password holding an '@' is hidden whole.
std::string maskUrlUserInfo(std::string_view line) {
  std::string masked;
  std::size_t at = 0;
  for (std::size_t scheme; (scheme = line.find("://", at)) != std::string_view::npos;) {
    const std::size_t start = scheme + 3;
    std::size_t authorityEnd = start;
    while (authorityEnd < line.size() && !endsAuthority(line[authorityEnd])) ++authorityEnd;
    const std::size_t userInfoEnd = line.substr(start, authorityEnd - start).rfind('@');
    masked += line.substr(at, start - at);
    if (userInfoEnd != std::string_view::npos && userInfoEnd > 0) {
      masked += kMask;
      at = start + userInfoEnd;
    } else {
      at = start;
    }
  }
  masked += line.substr(at);
  return masked;
}

std::string maskLine(std::string_view line, const LearnedSecrets& secrets) {
  const std::string learned = secrets.mask(line);
  if (std::optional<std::string> masked = maskKeyValue(learned)) return *masked;
  return maskUrlUserInfo(learned);
}

}  // namespace qel::trace
