#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "exec/command.h"
#include "exec/trace_sink.h"
#include "modules/change_record.h"
#include "util/error.h"
#include "util/file_system.h"

namespace qel::modules {

// What a command or script run gives back: its result (empty when it was skipped), whether it ran,
// and its failure. A command that ran reports changed even when it failed.
struct [[nodiscard]] CommandChange {
  exec::Result result;
  bool changed = false;
  Error error;
};

// Runs commands and scripts for the installers and hands their output back. There is no dry-run
// switch of its own: an executor in a dry run only reports the command and answers with success.
struct CommandModule {
  std::shared_ptr<exec::Executor> exec;
  std::shared_ptr<FileSystem> fs;
  std::shared_ptr<exec::TraceSink> debug;
  // Told of the marker path of each command run with one: what the command makes, never its
  // content.
  std::shared_ptr<ChangeRecorder> changes;

  // Runs args (program first) unless the marker path creates exists. An existence test that
  // answers neither "exists" nor "does not exist" fails without running anything, so that a
  // broken connection never passes for a missing marker. name is used in the failure message.
  // input, when given, is the command's standard input: the one way to hand a program a secret
  // that no other user of the target can read from its argument list.
  CommandChange run(std::stop_token stop, const std::string& name,
                    const std::vector<std::string>& args, const std::string& creates,
                    const std::map<std::string, std::string>& env,
                    std::optional<std::string> input = std::nullopt) const;
  // Runs script with interpreter -c, on every call; an empty interpreter means /bin/sh.
  CommandChange shell(std::stop_token stop, const std::string& script,
                      const std::string& interpreter, const std::map<std::string, std::string>& env,
                      std::optional<std::string> input = std::nullopt) const;
};

}  // namespace qel::modules
