/*
 * Supplies a file system to callers that may hold none: a null pointer yields a new
 * LocalFileSystem.
 */
#include "exec/file_system.h"

#include "exec/local_file_system.h"

namespace qel::exec {

std::shared_ptr<FileSystem> fileSystemOrLocal(const std::shared_ptr<FileSystem>& fs) {
  return fs ? fs : std::make_shared<LocalFileSystem>();
}

}  // namespace qel::exec
