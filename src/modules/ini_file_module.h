#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "exec/trace_sink.h"
#include "modules/change_record.h"
#include "util/error.h"
#include "util/file_system.h"

namespace qel::modules {

// Sets one option of one section of an INI-style file, written and recognised only in the form
// option=value. Section and option names are compared case-sensitively.
struct IniFileModule {
  std::shared_ptr<FileSystem> fs;
  std::shared_ptr<exec::TraceSink> debug;
  std::shared_ptr<ChangeRecorder> changes;

  // Every option line of the section is set to the value; a missing option goes at the end of the
  // section, a missing section at the end of the file. Only a file that does not exist is created:
  // any other read failure is returned, so that an unreadable file is never replaced.
  Change set(std::stop_token stop, const std::string& path, const std::string& section,
             const std::string& option, const std::string& value) const;
};

}  // namespace qel::modules
