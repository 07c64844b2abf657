#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/file_system.h"

namespace qel::run {

// The targets a run selects with -limit: target names and shell-style globs ("node1*", "web?",
// "[ab]x"), matched by fnmatch(3) without flags, so "*" also spans dots and slashes.
class TargetSelection {
 public:
  // Reads the option's text: patterns separated by commas ("node1*,web?"), or "@FILE" for a file
  // with one pattern a line, where blank lines and lines starting with "#" are left out. Patterns
  // are trimmed of white space, and empty ones are left out; none at all is an error.
  static Expected<TargetSelection> parse(std::stop_token stop, FileSystem& fs,
                                         std::string_view option);

  // Whether any pattern matches target.
  bool selects(std::string_view target) const;

  // The first pattern that matches none of names, as an error naming it, so that a mistyped name
  // does not quietly select fewer targets; empty when every pattern matches.
  Error checkEveryPatternMatches(const std::vector<std::string>& names) const;

 private:
  explicit TargetSelection(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}

  std::vector<std::string> patterns_;
};

}  // namespace qel::run
