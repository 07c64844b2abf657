#pragma once

// Shell and Tcl text for values that the program must carry without ever evaluating them, and the
// canary files that show where such text ran: each piece of text creates qel-canary-NAME-N.
//
// Typical use:
//   takeLocalCanaries();  // leftovers of an earlier, failed run
//   vars["node_name"] = "node" + injectionPayloads("node");
//   ... run the program ...
//   EXPECT_EQ(takeLocalCanaries(), std::vector<std::string>{});

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qel::testing {

inline constexpr std::string_view kCanaryPrefix = "qel-canary-";

// Text that runs `touch qel-canary-NAME-N` wherever a shell or Tcl evaluates the value it is part
// of: N is 5 for Tcl's [...], 1 for $(...), 2 for backquotes, 3 for a closing single quote, 4 for a
// closing double quote and 6 for a line break. Its quotes pair up in every context, and Tcl's comes
// first, so that no syntax error stops an evaluation before a canary: unquoted, a shell runs 1, 2
// (and 6), in single quotes 3, in double quotes 1, 2 and 4, and Tcl in double quotes 5. Put nothing
// with a lone quote beside it. The canaries go to /tmp, or, for values that are file names and so
// cannot hold a slash, to the working directory of whatever evaluates the text.
inline std::string injectionPayloads(const std::string& name, bool fileName = false,
                                     bool lineBreak = false) {
  std::string canary = fmt::format("{}{}{}-", fileName ? "" : "/tmp/", kCanaryPrefix, name);
  std::string text = fmt::format(
      R"( [exec touch {0}5] $(touch {0}1) `touch {0}2` '; touch {0}3; ' "; touch {0}4; " \y)",
      canary);
  if (lineBreak) text += "\ntouch " + canary + "6\n";
  return text;
}

// The canaries on this machine, in /tmp or in this process's working directory, which the programs
// it starts inherit. They are removed, so that they cannot be blamed on a later run.
inline std::vector<std::string> takeLocalCanaries() {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  for (const fs::path& directory : {fs::path("/tmp"), fs::current_path()}) {
    for (const auto& entry : fs::directory_iterator(directory)) {
      if (!entry.path().filename().string().starts_with(kCanaryPrefix)) continue;
      found.push_back(entry.path().string());
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
  return found;
}

}  // namespace qel::testing
