#pragma once

#include <memory>

#include "exec/command.h"
#include "util/file_system.h"

namespace qel::files {

// File access on whatever host exec reaches, one command per operation (cat, a short /bin/sh write
// script, mkdir -p, test -e). Only status 1 of cat and test means "missing" / "false"; any other
// non-zero status (255 is the ssh client's own failure) is an error, so that a lost connection is
// never taken for an absent file.
class RemoteFileSystem final : public FileSystem {
 public:
  explicit RemoteFileSystem(std::shared_ptr<exec::Executor> executor) : exec(std::move(executor)) {}

  Expected<std::string> readFile(std::stop_token stop, const std::string& path) override;
  // One /bin/sh script with the data on its standard input. The file is replaced only once the
  // whole data has arrived (a new file in the same directory, renamed into place), gets mode
  // exactly, whatever the umask and an existing file's bits, and keeps a replaced file's owner and
  // group; a symbolic link stays a link and its target is replaced. On any failure the old file
  // is left as it was and the new one removed.
  Error writeFile(std::stop_token stop, const std::string& path, std::string_view data,
                  FileMode mode) override;
  // New directories get the remote default permissions; mode is not used.
  Error mkdirAll(std::stop_token stop, const std::string& path, FileMode mode) override;
  Expected<bool> exists(std::stop_token stop, const std::string& path) override;

  std::shared_ptr<exec::Executor> exec;
};

}  // namespace qel::files
