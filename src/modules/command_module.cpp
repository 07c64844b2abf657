/*
 * Runs a program or a script through the executor and returns its result, changed flag and error
 * together. Both entry points trace the call and end in runCommand; run first checks its marker
 * path and may return without running anything.
 */
#include "modules/command_module.h"

#include "exec/quoting.h"
#include "files/local_file_system.h"

namespace qel::modules {
namespace {

CommandChange runCommand(std::stop_token stop, exec::Executor& exec, const std::string& name,
                         std::vector<std::string> args,
                         const std::map<std::string, std::string>& env,
                         std::optional<std::string> input) {
  exec::Outcome outcome = exec.run(stop, exec::Command{std::move(args), {}, env, std::move(input)});
  // The error is built before the return statement moves the result out of outcome.
  Error error = exec::commandError(name, outcome);
  return {std::move(outcome.result), true, std::move(error)};
}

}  // namespace

CommandChange CommandModule::run(std::stop_token stop, const std::string& name,
                                 const std::vector<std::string>& args, const std::string& creates,
                                 const std::map<std::string, std::string>& env,
                                 std::optional<std::string> input) const {
  // The trace entry leaves out input, which may carry a secret; args and env do appear in it.
  exec::traceOrNone(debug)->module(
      "command-run", {{"name", name}, {"argv", args}, {"creates", creates}, {"env", env}});
  if (!creates.empty()) {
    Expected<bool> found = files::fileSystemOrLocal(fs)->exists(stop, creates);
    if (!found) return {{}, false, found.error()};
    // A marker that exists gives the default CommandChange: unchanged, no error, empty result.
    if (*found) return {};
    // Recorded before the command runs, so the entry stays even if the command then fails.
    if (changes) changes->created(creates);
  }
  return runCommand(stop, *exec, name, args, env, std::move(input));
}

CommandChange CommandModule::shell(std::stop_token stop, const std::string& script,
                                   const std::string& interpreter,
                                   const std::map<std::string, std::string>& env,
                                   std::optional<std::string> input) const {
  const std::string program = interpreter.empty() ? "/bin/sh" : interpreter;
  exec::traceOrNone(debug)->module("shell-run",
                                   {{"executable", program}, {"script", script}, {"env", env}});
  // The script is one argument after -c: "exit 3" with an empty interpreter runs as /bin/sh, -c,
  // "exit 3".
  return runCommand(stop, *exec, "shell", {program, "-c", script}, env, std::move(input));
}

}  // namespace qel::modules
