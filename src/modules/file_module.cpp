#include "modules/file_module.h"

#include <vector>

#include "exec/quoting.h"
#include "files/local_file_system.h"
#include "util/strings.h"

namespace qel::modules {
namespace {

ValueMap fileParams(const std::string& path, const std::string& state, const std::string& owner,
                    const std::string& group, bool recurse, const exec::Executor& exec) {
  return {{"path", path},   {"state", state},     {"owner", owner},
          {"group", group}, {"recurse", recurse}, {"dry_run", exec.dryRun()}};
}

}  // namespace

Expected<bool> StatModule::exists(std::stop_token stop, const std::string& path) const {
  exec::traceOrNone(debug)->module("path-inspect", {{"path", path}});
  return files::fileSystemOrLocal(fs)->exists(stop, path);
}

Change FileModule::directory(std::stop_token stop, const std::string& path,
                             const std::string& owner, const std::string& group,
                             bool recurse) const {
  exec::traceOrNone(debug)->module("file-manage",
                                   fileParams(path, "directory", owner, group, recurse, *exec));
  auto files = files::fileSystemOrLocal(fs);
  Expected<bool> found = files->exists(stop, path);
  if (!found) return {.error = found.error()};
  if (!*found) {
    if (Error error = files->mkdirAll(stop, path, 0755)) return {.error = error};
    if (changes) changes->directory(path);
  }
  const bool created = !*found;
  if (owner.empty() && group.empty()) return {.changed = created};
  Change ownership = changeOwnership(stop, path, owner, group, recurse);
  if (ownership.error) return {.changed = created, .error = ownership.error};
  return {.changed = created || ownership.changed};
}

Change FileModule::chown(std::stop_token stop, const std::string& path, const std::string& owner,
                         const std::string& group, bool recurse) const {
  exec::traceOrNone(debug)->module("file-manage",
                                   fileParams(path, "chown", owner, group, recurse, *exec));
  return changeOwnership(stop, path, owner, group, recurse);
}

Change FileModule::changeOwnership(std::stop_token stop, const std::string& path,
                                   const std::string& owner, const std::string& group,
                                   bool recurse) const {
  // A path that a dry run finds missing would have been made by an earlier step and is then owned
  // by whoever made it.
  if (exec->dryRun()) {
    Expected<bool> found = files::fileSystemOrLocal(fs)->exists(stop, path);
    if (!found) return {.error = found.error()};
    if (!*found) {
      if (changes) changes->owner(path, {.from = "", .to = owner + ":" + group});
      return {.changed = true};
    }
  }
  Expected<bool> needed = chownNeeded(stop, path, owner, group, recurse);
  if (!needed) return {.error = needed.error()};
  if (!*needed) return {};
  if (changes) recordOwnership(stop, path, owner, group);
  exec::Command command{{"chown"}, {}, {}, std::nullopt};
  if (recurse) command.args.emplace_back("-R");
  command.args.push_back(owner + ":" + group);
  command.args.push_back(path);
  return {.changed = true, .error = exec::commandError("chown", exec->run(stop, command))};
}

// The owner and group the path has now, asked only for the record; an answer that cannot be had
// shows as "?".
void FileModule::recordOwnership(std::stop_token stop, const std::string& path,
                                 const std::string& owner, const std::string& group) const {
  exec::Outcome now = exec->run(stop, exec::query(exec::cmd("stat", "-c", "%U:%G", path)));
  std::string from(trimSpace(now.result.standardOutput));
  if (now.error || !now.result.ok() || from.empty()) from = "?";
  changes->owner(path, {.from = std::move(from), .to = owner + ":" + group});
}

// find prints the first entry that needs a change. Its own failure (a user or group it does not
// know, a path that is not there) fails the check with find's words, except in a dry run, where
// the package that brings the service user may still be to install: a chown is then foreseen.
Expected<bool> FileModule::chownNeeded(std::stop_token stop, const std::string& path,
                                       const std::string& owner, const std::string& group,
                                       bool recurse) const {
  std::vector<std::string> conditions;
  if (!owner.empty()) conditions.insert(conditions.end(), {"!", "-user", owner});
  if (!group.empty()) {
    if (!conditions.empty()) conditions.emplace_back("-o");
    conditions.insert(conditions.end(), {"!", "-group", group});
  }
  if (conditions.empty()) return false;
  exec::Command find{{"find", path}, {}, {}, std::nullopt};
  if (!recurse) find.args.insert(find.args.end(), {"-maxdepth", "0"});
  find.args.emplace_back("(");
  find.args.insert(find.args.end(), conditions.begin(), conditions.end());
  find.args.insert(find.args.end(), {")", "-print", "-quit"});
  exec::Outcome check = exec->run(stop, exec::query(std::move(find)));
  if (check.error) return fail(check.error);
  if (check.result.ok()) return !trimSpace(check.result.standardOutput).empty();
  if (exec->dryRun()) return true;
  return fail(exec::commandError("find", check.result, Error()));
}

}  // namespace qel::modules
