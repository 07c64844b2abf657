#pragma once

#include <stop_token>
#include <string>

#include "output/run_record.h"
#include "util/error.h"
#include "util/file_system.h"

namespace qel::output {

// The run that the events file at path records, each event at the moment the file gives it, for
// drawing a run after it ended. A record without a run_ended (a run killed before its end) comes
// back with cutShort set; a file of another program is an error named "<path>: ...". Events and
// fields that this version does not know are left alone, as the events' schema asks of readers.
Expected<RunRecord> readRunRecord(std::stop_token stop, FileSystem& fs, const std::string& path);

}  // namespace qel::output
