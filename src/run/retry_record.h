#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "config/deployment.h"
#include "util/error.h"
#include "util/file_system.h"

namespace qel::run {

// What the events file of a run that was killed before it ended (no run_ended) holds, up to where
// it stops.
struct CutShortRecord {
  // The number of its last whole line, from 1, and what that line tells ("step_ended [node7]
  // Install the Node").
  std::size_t lastLine = 0;
  std::string lastEvent{};
  // Whether a line cut off by the kill followed it.
  bool torn = false;
  // The targets the run selected, as its start named them.
  std::vector<std::string> selected{};
  // How many runs of each target ended ok, by target and deployment.
  std::map<std::string, std::map<std::size_t, std::size_t>> okRuns{};
  // The steps that had started and not ended, in the order they started: "[node7] Install the
  // Node".
  std::vector<std::string> underWay{};
};

// What an earlier run recorded in its events file that a retry of it needs.
struct RetryRecord {
  // The events file as given to -retry.
  std::string path{};
  // The deployment file as the run recorded it: absolute.
  std::string deploymentPath{};
  // Of the file's content when the run read it; empty when it could not be read.
  std::string deploymentSHA256{};
  // Of the run's inventories; empty when it had none.
  std::string inventorySHA256{};
  // The targets whose final state was failed, cancelled, stopped or not started, in the order of
  // the run's end. Empty for a run that was killed: which of its targets are left to do depends
  // on the deployments that name them (targetsLeft).
  std::vector<std::string> targets{};
  // The address each Server target's run noted, by target name, the last note winning: the Nodes
  // that a retry runs again need it for Servers that it does not.
  std::map<std::string, std::string> serverAddresses{};
  // Set when the run was killed before it ended.
  std::optional<CutShortRecord> cutShort{};
};

// Reads the events file that -events wrote at path. The file is read whole before anything else,
// so that the retry may then write its own events to the same path. A file of another program, a
// dry run, a run with nothing left to retry and a killed run whose start does not name the targets
// it selected are errors, all named "-retry <path>: ...". Events, fields and target states that
// this version does not know are left alone, as the events' schema asks of readers.
Expected<RetryRecord> readRetryRecord(std::stop_token stop, FileSystem& fs,
                                      const std::string& path);

// The targets that record leaves to do with the deployment file config. For a run that ended,
// those of its end. For a run that was killed, each target it selected that is not done, in the
// order of its selection: done means that for every deployment of config that names it, as many
// of its runs there ended ok as the deployment names it (deployments are matched by their place
// in the file). So a target never started, under way at the kill or failed is left to do. A
// selected target that config no longer has is left to do too, so that the retry names it.
std::vector<std::string> targetsLeft(const RetryRecord& record, const config::Config& config);

}  // namespace qel::run
