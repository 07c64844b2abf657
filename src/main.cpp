#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/entry.h"
#include "cli/stop_signals.h"
#include "qel_version.h"

int main(int argc, char** argv) {
  qel::cli::blockStopSignals();
  qel::app::RunOutcome outcome =
      qel::cli::entry(std::vector<std::string>(argv + 1, argv + argc), kVersionText);
  if (outcome.error) {
    std::fflush(stdout);
    fmt::print(stderr, "qel-installer: {}\n", outcome.error.message());
  }
  return outcome.exitStatus;
}
