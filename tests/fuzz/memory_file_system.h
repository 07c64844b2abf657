#pragma once

#include <map>
#include <string>

#include "exec/file_system.h"

namespace qel::fuzz {

// Files held in memory, so that file edits can be run millions of times without touching a disk.
class MemoryFileSystem final : public exec::FileSystem {
 public:
  Expected<std::string> readFile(std::stop_token, const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return fail(exec::kFileNotFound);
    return it->second;
  }
  Error writeFile(std::stop_token, const std::string& path, std::string_view data,
                  exec::FileMode) override {
    files[path] = std::string(data);
    ++writes;
    return {};
  }
  Error mkdirAll(std::stop_token, const std::string&, exec::FileMode) override { return {}; }
  Expected<bool> exists(std::stop_token, const std::string& path) override {
    return files.contains(path);
  }

  std::map<std::string, std::string> files;
  int writes = 0;
};

}  // namespace qel::fuzz
