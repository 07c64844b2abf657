#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/file_system.h"

namespace qel::modules {

// Writes content to path with mode 0644 unless the file already holds exactly these bytes. A file
// that cannot be read counts as different. In a dry run nothing is written, and the answer is
// whether a write would happen.
Change writeIfChanged(std::stop_token stop, FileSystem& fs, const std::string& path,
                      std::string_view content, bool dryRun);

}  // namespace qel::modules
