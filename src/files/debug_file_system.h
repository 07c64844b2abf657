#pragma once

#include <memory>

#include "exec/trace_sink.h"
#include "util/file_system.h"

namespace qel::files {

// Traces every operation of next after it ran, as fs.read, fs.write, fs.mkdir or fs.exists with
// its parameters and error, and passes its results back unchanged.
class DebugFileSystem final : public FileSystem {
 public:
  // next must not be null; a null debug traces nothing.
  DebugFileSystem(std::shared_ptr<FileSystem> next, std::shared_ptr<exec::TraceSink> debug);

  Expected<std::string> readFile(std::stop_token stop, const std::string& path) override;
  Error writeFile(std::stop_token stop, const std::string& path, std::string_view data,
                  FileMode mode) override;
  Error mkdirAll(std::stop_token stop, const std::string& path, FileMode mode) override;
  Expected<bool> exists(std::stop_token stop, const std::string& path) override;
  bool dryRun() const override { return next_->dryRun(); }

 private:
  std::shared_ptr<FileSystem> next_;
  std::shared_ptr<exec::TraceSink> debug_;
};

}  // namespace qel::files
