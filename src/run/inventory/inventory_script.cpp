#include "run/inventory/inventory_script.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "exec/local_executor.h"
#include "util/cancel.h"
#include "util/deadline.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace qel::run {
namespace {

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// Why others could change what is at path (a file or directory), or nothing.
Error othersMayChange(const std::string& script, const std::string& path, std::string_view what) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return systemError(fmt::format("inventory script {}: stat {}", script, path), errno);
  }
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
    return Error(
        fmt::format("inventory script {} refused: {} {} belongs to user {}, who may "
                    "change it",
                    script, what, path, info.st_uid));
  }
  if ((info.st_mode & kWritableByOthers) != 0) {
    return Error(fmt::format("inventory script {} refused: {} {} is writable by group or others",
                             script, what, path));
  }
  return Error();
}

Error refuseScriptOthersMayChange(const std::string& script) {
  if (Error error = othersMayChange(script, script, "the script")) return error;
  if (Error error = othersMayChange(script, path::dir(script), "its directory")) return error;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(script.c_str(), nullptr), &std::free);
  if (!real) return systemError(fmt::format("inventory script {}: resolve", script), errno);
  if (real.get() == script) return Error();
  return othersMayChange(script, path::dir(real.get()), "the directory of the script's file");
}

}  // namespace

bool isInventoryScript(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

Expected<std::string> runInventoryScript(std::stop_token stop, const std::string& path,
                                         const std::vector<std::string>& args,
                                         std::chrono::milliseconds limit) {
  if (Error refused = refuseScriptOthersMayChange(path)) return fail(refused);
  // A bare name would be looked up on PATH.
  std::string program = contains(path, "/") ? path : "./" + path;
  exec::Command command;
  command.args.push_back(std::move(program));
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.query = true;

  Deadline deadline(stop, limit);
  exec::Outcome outcome = exec::LocalExecutor().run(deadline.token(), command);
  if (stop.stop_requested()) return fail(kCancelled);
  if (deadline.token().stop_requested()) {
    return fail(
        Error(fmt::format("inventory script {} did not finish within {}s", path,
                          std::chrono::duration_cast<std::chrono::seconds>(limit).count())));
  }
  if (outcome.error) return fail(Error::wrap("inventory script " + path, outcome.error));
  const exec::Result& result = outcome.result;
  if (result.exitCode == 0) return result.standardOutput;
  std::string ending =
      result.exitCode < 0
          ? fmt::format("inventory script {} was ended by a signal", path)
          : fmt::format("inventory script {} exited with status {}", path, result.exitCode);
  std::string errors = oneLine(result.standardError);
  if (errors.empty()) return fail(Error(ending));
  return fail(Error(fmt::format("{}: {}", ending, errors)));
}

}  // namespace qel::run
