#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "util/error.h"

namespace qel::exec {

// One program run. args holds the program and its arguments. An absent standardInput means the
// program reads from the null device; present but empty means an empty input stream. A query only
// reads the target: a dry run runs it all the same, and only describes every other command.
struct Command {
  std::vector<std::string> args;
  std::string dir;
  std::map<std::string, std::string> env;
  std::optional<std::string> standardInput;
  bool query = false;
};

// The outcome of one run: both captured streams, unaltered, and the exit status (0 to 255; -1 when
// the program was ended by a signal or failed to start). A command that a dry run only described
// ran nowhere: it answers status 0 with empty streams, so that no reader takes anything for a
// reply, and says so in described.
struct Result {
  std::string standardOutput{};
  std::string standardError{};
  int exitCode = 0;
  bool described = false;

  bool ok() const { return exitCode == 0; }
};

// What Executor::run gives back. error is set only when the command was not carried out at all
// (empty argument list, start failure, cancelled before the start); a program that ran and exited
// non-zero is a result without error.
struct [[nodiscard]] Outcome {
  Result result;
  Error error;
};

// Runs commands somewhere: on the local host, over SSH, or only describes them in a dry run (all
// but queries, which a dry run runs for real).
class Executor {
 public:
  virtual ~Executor() = default;
  virtual Outcome run(std::stop_token stop, const Command& command) = 0;
  // True when only queries run and every other command is described: what the modules need to
  // know to predict what the real command would have done.
  virtual bool dryRun() const { return false; }
};

template <typename... Words>
Command cmd(Words&&... words) {
  return Command{{std::string(std::forward<Words>(words))...}, {}, {}, std::nullopt};
}

// The command marked as one that only reads the target.
Command query(Command command);

// The argument list that runs script with /bin/sh -c.
std::vector<std::string> shellCommand(std::string script);

}  // namespace qel::exec
