#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/error.h"

namespace qel {

// Permission bits of a file or directory; only the nine rwx bits are used.
using FileMode = std::uint32_t;

// The distinguished error of readFile for a missing file, returned as this very value, never
// wrapped, so callers test for it with error.is(kFileNotFound). Inline, so that every user of this
// header shares the one value without linking a library for it.
inline const Error kFileNotFound("file does not exist");

// error, naming path when it is the bare kFileNotFound, so that the operator knows which file was
// missing.
inline Error namingMissingFile(const Error& error, const std::string& path) {
  return error.is(kFileNotFound) ? Error::wrap("open " + path, error) : error;
}

// File access on the host where the installer runs, or on a target through an Executor.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Expected<std::string> readFile(std::stop_token stop, const std::string& path) = 0;
  virtual Error writeFile(std::stop_token stop, const std::string& path, std::string_view data,
                          FileMode mode) = 0;
  virtual Error mkdirAll(std::stop_token stop, const std::string& path, FileMode mode) = 0;
  virtual Expected<bool> exists(std::stop_token stop, const std::string& path) = 0;
  // True when writes and new directories are left out and only reads reach the files.
  virtual bool dryRun() const { return false; }
};

}  // namespace qel
