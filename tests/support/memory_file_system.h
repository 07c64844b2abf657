#pragma once

// Header-only, so the tests of every layer and the fuzz targets can use it.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "util/file_system.h"

namespace qel::testing {

// Files held in memory: every read is recorded, writes replace the content, and a missing file
// answers notFound (the file access's not-found error unless a test chooses another).
class MemoryFileSystem final : public FileSystem {
 public:
  MemoryFileSystem() = default;
  explicit MemoryFileSystem(std::map<std::string, std::string> initial) : files(std::move(initial)) {}

  Expected<std::string> readFile(std::stop_token, const std::string& path) override {
    reads.push_back(path);
    auto found = files.find(path);
    if (found == files.end()) return fail(notFound);
    return found->second;
  }
  Error writeFile(std::stop_token, const std::string& path, std::string_view data,
                  FileMode) override {
    files[path] = std::string(data);
    ++writes;
    return {};
  }
  Error mkdirAll(std::stop_token, const std::string&, FileMode) override { return {}; }
  Expected<bool> exists(std::stop_token, const std::string& path) override {
    return files.contains(path);
  }

  long readsOf(const std::string& path) const { return std::ranges::count(reads, path); }

  std::map<std::string, std::string> files;
  std::vector<std::string> reads;
  int writes = 0;
  Error notFound = kFileNotFound;
};

}  // namespace qel::testing
