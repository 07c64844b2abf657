#pragma once

#include <map>
#include <memory>
#include <string>

#include "util/file_system.h"

namespace qel::files {

// Serves a file's content from memory once next has read it, for a stretch of steps that reads the
// same files more than once. A write through it forgets that file; anything else that may change
// the files (a program run on the target) must be followed by forget(). Failed reads are not kept.
class RememberingFileSystem final : public FileSystem {
 public:
  // next must not be null.
  explicit RememberingFileSystem(std::shared_ptr<FileSystem> next);

  Expected<std::string> readFile(std::stop_token stop, const std::string& path) override;
  Error writeFile(std::stop_token stop, const std::string& path, std::string_view data,
                  FileMode mode) override;
  Error mkdirAll(std::stop_token stop, const std::string& path, FileMode mode) override;
  Expected<bool> exists(std::stop_token stop, const std::string& path) override;
  bool dryRun() const override { return next_->dryRun(); }

  void forget() { contents_.clear(); }

 private:
  std::shared_ptr<FileSystem> next_;
  std::map<std::string, std::string> contents_;
};

}  // namespace qel::files
