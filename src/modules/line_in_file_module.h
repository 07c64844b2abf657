#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "exec/trace_sink.h"
#include "modules/change_record.h"
#include "util/error.h"
#include "util/file_system.h"

namespace qel::modules {

// One line edit: the first line that regexp (RE2 syntax, unanchored, tested on each line alone)
// selects is made to equal line, or is removed when state is "absent".
struct LineInFileOptions {
  std::string path;
  std::string regexp;
  std::string line;
  std::string state;
  // Only report whether the edit would change the file; never write.
  bool checkMode = false;
};

// Edits one line of an existing text file in place. A rewritten file ends with exactly one line
// feed and loses its trailing empty lines; the other lines come back byte for byte.
struct LineInFileModule {
  std::shared_ptr<FileSystem> fs;
  std::shared_ptr<exec::TraceSink> debug;
  std::shared_ptr<ChangeRecorder> changes;

  // A missing or unreadable file and an invalid expression are errors with nothing written; a line
  // edit never creates a file. Later lines that also match are left alone.
  Change apply(std::stop_token stop, const LineInFileOptions& options) const;
};

}  // namespace qel::modules
