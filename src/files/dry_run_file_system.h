#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/file_system.h"

namespace qel::files {

// The file access of a dry run: reads and existence tests go to next, writes and new directories
// are answered with success and leave the files as they are. Later reads see the files as they
// are, not the writes left out. next must not be null.
class DryRunFileSystem final : public FileSystem {
 public:
  explicit DryRunFileSystem(std::shared_ptr<FileSystem> next) : next_(std::move(next)) {}

  Expected<std::string> readFile(std::stop_token stop, const std::string& path) override {
    return next_->readFile(std::move(stop), path);
  }
  Error writeFile(std::stop_token, const std::string&, std::string_view, FileMode) override {
    return {};
  }
  Error mkdirAll(std::stop_token, const std::string&, FileMode) override { return {}; }
  Expected<bool> exists(std::stop_token stop, const std::string& path) override {
    return next_->exists(std::move(stop), path);
  }
  bool dryRun() const override { return true; }

 private:
  std::shared_ptr<FileSystem> next_;
};

}  // namespace qel::files
