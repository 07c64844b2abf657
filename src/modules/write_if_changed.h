#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "modules/change_record.h"
#include "util/error.h"
#include "util/file_system.h"

namespace qel::modules {

// Writes content to path with mode 0644 unless the file already holds exactly these bytes, and
// records the write with changes when given, under shownPath when that is not empty. A file that
// cannot be read counts as different.
Change writeIfChanged(std::stop_token stop, FileSystem& fs, const std::string& path,
                      std::string_view content, ChangeRecorder* changes,
                      const std::string& shownPath = "");

}  // namespace qel::modules
