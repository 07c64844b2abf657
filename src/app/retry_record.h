#pragma once

#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/file_system.h"

namespace qel::app {

// What an earlier run recorded in its events file that a retry of it needs.
struct RetryRecord {
  // The deployment file as the run recorded it: absolute.
  std::string deploymentPath{};
  // Of the file's content when the run read it; empty when it could not be read.
  std::string deploymentSHA256{};
  // The targets whose final state was failed, cancelled, stopped or not started, in the order of
  // the run's end.
  std::vector<std::string> targets{};
  // The address each Server target's run noted, by target name, the last note winning: the Nodes
  // that a retry runs again need it for Servers that it does not.
  std::map<std::string, std::string> serverAddresses{};
};

// Reads the events file that -events wrote at path. The file is read whole before anything else,
// so that the retry may then write its own events to the same path. A file of another program,
// a run that never ended, a dry run and a run with nothing left to retry are errors, all named
// "-retry <path>: ...". Events, fields and target states that this version does not know are
// left alone, as the events' schema asks of readers.
Expected<RetryRecord> readRetryRecord(std::stop_token stop, FileSystem& fs,
                                      const std::string& path);

}  // namespace qel::app
