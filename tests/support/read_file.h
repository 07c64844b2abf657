#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace qel::testing {

// A file's bytes; the empty text when it cannot be opened. A file that fails while it is read (a
// /proc file of a process that ends meanwhile fails with ESRCH) gives what was read before.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // Inserting a stream buffer catches a read failure and only marks text as failed.
  text << in.rdbuf();
  return text.str();
}

}  // namespace qel::testing
