#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "exec/command.h"
#include "exec/trace_sink.h"
#include "modules/change_record.h"
#include "util/error.h"
#include "util/file_system.h"

namespace qel::modules {

// Answers whether a path exists on the target.
struct StatModule {
  std::shared_ptr<FileSystem> fs;
  std::shared_ptr<exec::TraceSink> debug;

  // A test that answers neither "exists" nor "does not exist" (a broken connection, for one) is
  // an error.
  Expected<bool> exists(std::stop_token stop, const std::string& path) const;
};

// Makes sure a directory exists and a path has a given owner and group. The target is asked first,
// with a find that stops at the first entry needing a change; chown runs only when it finds one.
// An empty owner or group is left out of the check.
struct FileModule {
  std::shared_ptr<exec::Executor> exec;
  std::shared_ptr<FileSystem> fs;
  std::shared_ptr<exec::TraceSink> debug;
  std::shared_ptr<ChangeRecorder> changes;

  // Creates a missing directory with its parents (0755); an existing path is neither tested for
  // being a directory nor given new permission bits. Changed tells whether the directory was
  // missing, or whether its ownership needed a change.
  Change directory(std::stop_token stop, const std::string& path, const std::string& owner,
                   const std::string& group, bool recurse) const;
  // Gives an existing path (with recurse, its whole tree) the owner and group. A chown that ran and
  // failed still reports changed.
  Change chown(std::stop_token stop, const std::string& path, const std::string& owner,
               const std::string& group, bool recurse) const;

 private:
  Change changeOwnership(std::stop_token stop, const std::string& path, const std::string& owner,
                         const std::string& group, bool recurse) const;
  Expected<bool> chownNeeded(std::stop_token stop, const std::string& path,
                             const std::string& owner, const std::string& group,
                             bool recurse) const;
  void recordOwnership(std::stop_token stop, const std::string& path, const std::string& owner,
                       const std::string& group) const;
};

}  // namespace qel::modules
