#pragma once

// The built program, or any other, run to its end as a child process, for the tests that run the
// program as an operator runs it. Header-only: each test names the program through its own build
// folder.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/local_executor.h"
#include "support/error_matchers.h"
#include "support/read_file.h"

namespace qel::testing {

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                             std::map<std::string, std::string> env = {},
                             const std::string& dir = {}) {
  exec::Command command{{program}, dir, std::move(env), std::nullopt};
  command.args.insert(command.args.end(), arguments.begin(), arguments.end());
  exec::Outcome outcome = exec::LocalExecutor().run({}, command);
  EXPECT_THAT(outcome.error, Succeeded());
  return {outcome.result.exitCode, outcome.result.standardOutput, outcome.result.standardError};
}

// Whether the process exists and has not ended; an ended child of a parent that is gone may stay
// a zombie for a while.
inline bool processRunning(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t end = stat.rfind(") ");
  return end != std::string::npos && stat.at(end + 2) != 'Z';
}

}  // namespace qel::testing
