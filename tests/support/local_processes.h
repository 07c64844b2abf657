#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/read_file.h"

namespace qel::testing {

// The processes of this host whose command line contains text, each as "PID: command line" with
// the arguments joined by blanks.
inline std::vector<std::string> processesMentioning(const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string cmdline = readFile(entry.path() / "cmdline");
    if (cmdline.find(text) == std::string::npos) continue;
    std::ranges::replace(cmdline, '\0', ' ');
    found.push_back(entry.path().filename().string() + ": " + cmdline);
  }
  return found;
}

}  // namespace qel::testing
