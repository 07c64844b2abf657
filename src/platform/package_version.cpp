#include "platform/package_version.h"

#include <string>

#include "util/strings.h"

namespace qel::platform {
namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || isAsciiDigit(c); }

// rpm's comparison of one version or release field: runs of digits compare as numbers, runs of
// letters as text, a number sorts after letters, "~" sorts before anything (even the end) and "^"
// after the end but before anything else; other characters only separate.
int compareRpmField(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    while (i < a.size() && !isAsciiAlnum(a[i]) && a[i] != '~' && a[i] != '^') ++i;
    while (j < b.size() && !isAsciiAlnum(b[j]) && b[j] != '~' && b[j] != '^') ++j;
    const bool tildeA = i < a.size() && a[i] == '~';
    const bool tildeB = j < b.size() && b[j] == '~';
    if (tildeA || tildeB) {
      if (!tildeA) return 1;
      if (!tildeB) return -1;
      ++i, ++j;
      continue;
    }
    const bool caretA = i < a.size() && a[i] == '^';
    const bool caretB = j < b.size() && b[j] == '^';
    if (caretA || caretB) {
      if (i == a.size()) return -1;
      if (j == b.size()) return 1;
      if (!caretA) return 1;
      if (!caretB) return -1;
      ++i, ++j;
      continue;
    }
    if (i == a.size() || j == b.size()) break;
    const bool numeric = isAsciiDigit(a[i]);
    auto takeRun = [numeric](std::string_view text, std::size_t& at) {
      const std::size_t start = at;
      while (at < text.size() && (numeric ? isAsciiDigit(text[at]) : isAsciiAlpha(text[at]))) ++at;
      return text.substr(start, at - start);
    };
    std::string_view runA = takeRun(a, i);
    std::string_view runB = takeRun(b, j);
    // The run of b is empty when it is of the other kind: a number sorts after letters.
    if (runB.empty()) return numeric ? 1 : -1;
    if (numeric) {
      while (runA.size() > 1 && runA.front() == '0') runA.remove_prefix(1);
      while (runB.size() > 1 && runB.front() == '0') runB.remove_prefix(1);
      if (runA.size() != runB.size()) return runA.size() < runB.size() ? -1 : 1;
    }
    if (int order = runA.compare(runB); order != 0) return order < 0 ? -1 : 1;
  }
  if (i >= a.size() && j >= b.size()) return 0;
  return i >= a.size() ? -1 : 1;
}

struct RpmVersion {
  std::string_view epoch;
  std::string_view version;
  std::string_view release;
};

RpmVersion splitRpmVersion(std::string_view text) {
  RpmVersion parts;
  if (std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    parts.epoch = text.substr(0, colon);
    text.remove_prefix(colon + 1);
  }
  if (std::size_t dash = text.rfind('-'); dash != std::string_view::npos) {
    parts.release = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  parts.version = text;
  return parts;
}

}  // namespace

bool isPackageVersionText(std::string_view text) {
  if (text.empty() || !isAsciiAlnum(text.front())) return false;
  for (char c : text) {
    if (!isAsciiAlnum(c) && std::string_view(".+~:_-").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

int compareRpmVersions(std::string_view a, std::string_view b) {
  RpmVersion left = splitRpmVersion(a);
  RpmVersion right = splitRpmVersion(b);
  // A missing epoch is epoch 0.
  if (int order = compareRpmField(left.epoch.empty() ? "0" : left.epoch,
                                  right.epoch.empty() ? "0" : right.epoch)) {
    return order;
  }
  if (int order = compareRpmField(left.version, right.version)) return order;
  // A version without a release matches every release of it, as rpm's own queries do.
  if (left.release.empty() || right.release.empty()) return 0;
  return compareRpmField(left.release, right.release);
}

}  // namespace qel::platform
