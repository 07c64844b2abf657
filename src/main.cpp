#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/entry.h"
#include "cli/stop_signals.h"
#include "qel_version.h"

int main(int argc, char** argv) {
  qel::cli::blockStopSignals();
  qel::Error error = qel::cli::entry(std::vector<std::string>(argv + 1, argv + argc), kVersionText);
  if (error) {
    std::fflush(stdout);
    fmt::print(stderr, "qel-installer: {}\n", error.message());
    return 1;
  }
  return 0;
}
