/*
 * Provides file access by running ordinary commands through exec: cat, mkdir, test and a shell
 * script for writing. An execution error is looked at before the exit status, which means
 * something only if the command ran. Paths travel as separate arguments, or through shellQuote
 * where they become part of the script.
 */
#include "exec/remote_file_system.h"

#include <fmt/format.h>

#include "exec/quoting.h"
#include "util/path.h"

namespace qel::exec {
namespace {

// Status 1 is the only "no" that cat and test give; everything else that is not 0 is a failure of
// the command or of the way to the host.
constexpr int kNegativeStatus = 1;

}  // namespace

Expected<std::string> RemoteFileSystem::readFile(std::stop_token stop, const std::string& path) {
  Outcome outcome = exec->run(std::move(stop), cmd("cat", path));
  if (outcome.error) return fail(outcome.error);
  if (outcome.result.exitCode == 0) return std::move(outcome.result.standardOutput);
  if (outcome.result.exitCode == kNegativeStatus) return fail(kFileNotFound);
  return fail(commandError("remote read file " + path, outcome));
}

Error RemoteFileSystem::writeFile(std::stop_token stop, const std::string& path,
                                  std::string_view data, FileMode mode) {
  // The && chain stops at the first failed step, whose status becomes the script's. The data
  // arrives on standard input and is not part of the script. chmod gets four octal digits, such as
  // 0644, and so sets the mode of an existing file too.
  std::string script = fmt::format("mkdir -p {} && cat > {} && chmod {} {}",
                                   shellQuote(path::dir(path)), shellQuote(path),
                                   shellQuote(fmt::format("{:04o}", mode & 0777)), shellQuote(path));
  Command command{shellCommand(std::move(script)), {}, {}, std::string(data)};
  return commandError("remote write file", exec->run(std::move(stop), command));
}

Error RemoteFileSystem::mkdirAll(std::stop_token stop, const std::string& path, FileMode) {
  // With -p an existing directory is a success.
  return commandError("remote mkdir", exec->run(std::move(stop), cmd("mkdir", "-p", path)));
}

Expected<bool> RemoteFileSystem::exists(std::stop_token stop, const std::string& path) {
  Outcome outcome = exec->run(std::move(stop), cmd("test", "-e", path));
  if (outcome.error) return fail(outcome.error);
  if (outcome.result.exitCode == 0) return true;
  if (outcome.result.exitCode == kNegativeStatus) return false;
  return fail(commandError("remote test -e " + path, outcome));
}

}  // namespace qel::exec
