#pragma once

// Header-only helpers for tests of every layer: a throw-away directory, small executable stub
// programs, and a PATH that finds them first.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/read_file.h"

namespace qel::testing {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  // Writes a file (creating its parent directories) and returns its path.
  std::string write(const std::string& name, const std::string& content) const {
    std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }

  // Writes an executable /bin/sh script named name whose body is script.
  std::string writeStub(const std::string& name, const std::string& script) const {
    std::string file = write(name, "#!/bin/sh\n" + script);
    std::filesystem::permissions(file, std::filesystem::perms(0755));
    return file;
  }

  std::string read(const std::string& name) const {
    return readFile(path_ / name);
  }

 private:
  std::filesystem::path path_;
};

// Puts a directory in front of the process's PATH for the lifetime of the object, so that programs
// started by name find the stubs in it first.
class ScopedPathPrefix {
 public:
  explicit ScopedPathPrefix(const std::string& directory) {
    const char* old = std::getenv("PATH");
    old_ = old ? old : "";
    setenv("PATH", (directory + ":" + old_).c_str(), 1);
  }
  ~ScopedPathPrefix() { setenv("PATH", old_.c_str(), 1); }
  ScopedPathPrefix(const ScopedPathPrefix&) = delete;
  ScopedPathPrefix& operator=(const ScopedPathPrefix&) = delete;

 private:
  std::string old_;
};

}  // namespace qel::testing
