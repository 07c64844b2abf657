/*
 * Reads are answered from contents_ when it holds the path and otherwise go to next_, whose
 * successful answers are added to it; the other operations go straight to next_. The key is the
 * path as spelled, so a write forgets only what was read under the same spelling.
 */
#include "files/remembering_file_system.h"

namespace qel::files {

RememberingFileSystem::RememberingFileSystem(std::shared_ptr<FileSystem> next)
    : next_(std::move(next)) {}

Expected<std::string> RememberingFileSystem::readFile(std::stop_token stop,
                                                      const std::string& path) {
  // Once the run is cancelled every read goes through, so that it fails where it would without
  // the memory.
  auto found = contents_.find(path);
  if (found != contents_.end() && !stop.stop_requested()) return found->second;
  Expected<std::string> content = next_->readFile(std::move(stop), path);
  if (content) contents_[path] = *content;
  return content;
}

Error RememberingFileSystem::writeFile(std::stop_token stop, const std::string& path,
                                       std::string_view data, FileMode mode) {
  // Forgotten before the write and whatever its result, since a failed write may have changed the
  // file as well.
  contents_.erase(path);
  return next_->writeFile(std::move(stop), path, data, mode);
}

Error RememberingFileSystem::mkdirAll(std::stop_token stop, const std::string& path,
                                      FileMode mode) {
  return next_->mkdirAll(std::move(stop), path, mode);
}

Expected<bool> RememberingFileSystem::exists(std::stop_token stop, const std::string& path) {
  return next_->exists(std::move(stop), path);
}

}  // namespace qel::files
