#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "exec/file_system.h"
#include "util/error.h"

namespace qel::modules {

// Writes content to path with mode 0644 unless the file already holds exactly these bytes. A file
// that cannot be read counts as different. In a dry run nothing is written, and the answer is
// whether a write would happen.
Change writeIfChanged(std::stop_token stop, exec::FileSystem& fs, const std::string& path,
                      std::string_view content, bool dryRun);

}  // namespace qel::modules
