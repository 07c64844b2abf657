#include "run/target_selection.h"

#include <fnmatch.h>

#include <algorithm>

#include <fmt/format.h>

#include "util/format.h"
#include "util/strings.h"

namespace qel::run {
namespace {

bool matches(const std::string& pattern, const std::string& name) {
  return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

// The patterns of a file given with @: comments and blank lines left out.
std::vector<std::string> filePatterns(std::string_view content) {
  std::vector<std::string> patterns;
  for (const std::string& line : split(content, '\n')) {
    std::string_view pattern = trimSpace(line);
    if (!pattern.empty() && !pattern.starts_with('#')) patterns.emplace_back(pattern);
  }
  return patterns;
}

std::vector<std::string> listedPatterns(std::string_view list) {
  std::vector<std::string> patterns;
  for (const std::string& part : split(list, ',')) {
    std::string_view pattern = trimSpace(part);
    if (!pattern.empty()) patterns.emplace_back(pattern);
  }
  return patterns;
}

}  // namespace

Expected<TargetSelection> TargetSelection::parse(std::stop_token stop, FileSystem& fs,
                                                 std::string_view option) {
  if (!option.starts_with('@')) {
    std::vector<std::string> patterns = listedPatterns(option);
    if (patterns.empty()) {
      return fail(Error(fmt::format("-limit {}: no target name or pattern", quote(option))));
    }
    return TargetSelection(std::move(patterns));
  }
  const std::string path(option.substr(1));
  const std::string where = "-limit @" + path;
  if (path.empty()) return fail(Error(where + ": no file name after \"@\""));
  Expected<std::string> content = fs.readFile(stop, path);
  if (!content) return fail(Error::wrap(where, content.error()));
  std::vector<std::string> patterns = filePatterns(*content);
  if (patterns.empty()) return fail(Error(where + ": no target name or pattern"));
  return TargetSelection(std::move(patterns));
}

bool TargetSelection::selects(std::string_view target) const {
  const std::string name(target);
  return std::ranges::any_of(patterns_,
                             [&](const std::string& pattern) { return matches(pattern, name); });
}

Error TargetSelection::checkEveryPatternMatches(const std::vector<std::string>& names) const {
  for (const std::string& pattern : patterns_) {
    if (std::ranges::none_of(names,
                             [&](const std::string& name) { return matches(pattern, name); })) {
      return Error(fmt::format("-limit pattern {} matches no target of the deployment file",
                               quote(pattern)));
    }
  }
  return {};
}

}  // namespace qel::run
