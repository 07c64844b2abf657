#pragma once

#include <string>
#include <vector>

#include "exec/quoting.h"
#include "support/temp_dir.h"
#include "util/strings.h"

namespace qel::testing {

// A shell line for the top of a stub program: it appends the stub's call to log as one line,
// "program [arg] [arg]", so that argument boundaries stay visible.
inline std::string recordCall(const std::string& log) {
  return R"sh({ printf '%s' "$(basename "$0")"; printf ' [%s]' "$@"; echo; } >> )sh" +
         exec::shellQuote(log) + "\n";
}

// The calls recorded in log, oldest first; none when nothing was recorded.
inline std::vector<std::string> recordedCalls(const TempDir& dir, const std::string& log) {
  std::vector<std::string> lines = split(dir.read(log), '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace qel::testing
