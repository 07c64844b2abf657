#pragma once

#include <memory>
#include <optional>
#include <string>

#include "files/dry_run_file_system.h"
#include "files/local_file_system.h"
#include "util/file_system.h"

namespace qel::testing {

// A file system that answers every read with one outcome and records the last write, for failures
// that a real one cannot be made to give on demand.
class FakeFileSystem final : public FileSystem {
 public:
  explicit FakeFileSystem(Expected<std::string> content, Error writeError = {})
      : content_(std::move(content)), writeError_(std::move(writeError)) {}

  Expected<std::string> readFile(std::stop_token, const std::string&) override { return content_; }
  Error writeFile(std::stop_token, const std::string& path, std::string_view data,
                  FileMode mode) override {
    written = Write{path, std::string(data), mode};
    return writeError_;
  }
  Error mkdirAll(std::stop_token, const std::string&, FileMode) override { return {}; }
  Expected<bool> exists(std::stop_token, const std::string&) override {
    return content_.has_value();
  }

  struct Write {
    std::string path;
    std::string data;
    FileMode mode = 0;
  };
  std::optional<Write> written;

 private:
  Expected<std::string> content_;
  Error writeError_;
};

// The file access of a dry run over files, the local files when null.
inline std::shared_ptr<FileSystem> dryRunFiles(std::shared_ptr<FileSystem> files = nullptr) {
  if (!files) files = std::make_shared<files::LocalFileSystem>();
  return std::make_shared<files::DryRunFileSystem>(std::move(files));
}

}  // namespace qel::testing
