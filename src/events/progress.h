#pragma once

#include <string>

namespace qel::events {

// What the progress line tells of the run: how many targets run, are done and failed, the step
// under way longest (empty while its target prepares) with its target and whole seconds, and
// whether the running deployment runs its targets side by side.
struct Progress {
  int running = 0;
  int done = 0;
  int failed = 0;
  std::string target{};
  std::string step{};
  long seconds = 0;
  bool grouped = false;
};

}  // namespace qel::events
