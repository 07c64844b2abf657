/*
 * Reduces paths to one normal form in detail::clean, on which dir, base and join build their
 * results; resolveRelative hands back an absolute path uncleaned.
 */
#include "util/path.h"

#include <vector>

namespace qel::path {

std::string dir(std::string_view path) {
  std::string cleaned = detail::clean(path);
  std::size_t slash = cleaned.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return cleaned.substr(0, slash);
}

std::string base(std::string_view path) {
  if (path.empty()) return {};
  std::string cleaned = detail::clean(path);
  // Without a slash, npos + 1 wraps to 0 and the whole name is returned; for "/" the result is
  // empty.
  return cleaned.substr(cleaned.rfind('/') + 1);
}

bool isAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string join(std::string_view first, std::string_view second) {
  if (first.empty() && second.empty()) return "";
  if (first.empty()) return detail::clean(second);
  if (second.empty()) return detail::clean(first);
  std::string joined(first);
  joined += '/';
  joined += second;
  return detail::clean(joined);
}

std::string resolveRelative(const std::string& base, const std::string& path) {
  if (isAbsolute(path)) return path;
  // With base "/etc/qel/a.yml" and path "../b", dir gives "/etc/qel" and the result is "/etc/b".
  return join(dir(base), path);
}

namespace detail {

std::string clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // A kept ".." must not be popped by the next one: "a/../../b" drops a, keeps the second ".."
      // and gives "../b", while "/a/../../b" gives "/b".
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    elements.push_back(element);
  }

  std::string result = rooted ? "/" : "";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) result += '/';
    result += elements[i];
  }
  return result.empty() ? "." : result;
}

}  // namespace detail

}  // namespace qel::path
