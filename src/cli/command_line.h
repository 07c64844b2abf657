#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "util/error.h"

namespace qel::cli {

// What the operator asked on the command line.
struct CommandLine {
  std::string deploymentPath{};
  std::string eventsPath{};
  std::string junitPath{};
  std::string htmlPath{};
  std::string metricsPath{};
  // The events files, comma-separated, whose page -html renders instead of a run.
  std::string fromEvents{};
  bool dryRun = false;
  bool diff = false;
  bool debug = false;
  bool detailedExitCode = false;
  bool printVersion = false;
  std::chrono::milliseconds stopGrace = std::chrono::seconds(60);
  std::string limit{};
  std::string retryPath{};
  bool checkHostKeys = false;
  bool acceptNewHostKeys = false;
  bool askElevatePassword = false;
  std::string inventory{};
};

// The options of the arguments after the program name. The usage text and the parse messages go
// to standard error; arguments left after the options are an error.
Expected<CommandLine> parseCommandLine(const std::vector<std::string>& arguments);

}  // namespace qel::cli
