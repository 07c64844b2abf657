#pragma once

#include <memory>

#include "util/file_system.h"

namespace qel::files {

// File access on the host where the installer runs. Errors other than a missing file name the
// operation and the path ("open /etc/x: permission denied").
class LocalFileSystem final : public FileSystem {
 public:
  // A missing file gives kFileNotFound itself.
  Expected<std::string> readFile(std::stop_token stop, const std::string& path) override;
  // Creates missing parent directories (0755, umask applies), then writes the data into a new file
  // in the same directory and renames it into place, so that the old content stays whole until
  // the new content is complete and on disk. A new file gets mode (umask applies); a replaced one
  // keeps its permission bits, owner and group. A symbolic link stays a link: the file it points
  // to is replaced. Anything but a regular file at the path is an error.
  Error writeFile(std::stop_token stop, const std::string& path, std::string_view data,
                  FileMode mode) override;
  // An existing directory is success; an existing non-directory is an error.
  Error mkdirAll(std::stop_token stop, const std::string& path, FileMode mode) override;
  // Follows symbolic links: a dangling link does not exist.
  Expected<bool> exists(std::stop_token stop, const std::string& path) override;
};

// fs itself, or a LocalFileSystem when it is null: the file access of a module that was given none.
std::shared_ptr<FileSystem> fileSystemOrLocal(const std::shared_ptr<FileSystem>& fs);

}  // namespace qel::files
