#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "config/deployment.h"
#include "run/retry_record.h"
#include "run/target_selection.h"
#include "util/error.h"
#include "util/file_system.h"

namespace qel::run {

// Which targets of the deployment file a run takes: every one, those that -limit names, those
// that an earlier run left to do (-retry), or those that both allow.
class RunSelection {
 public:
  RunSelection(std::optional<TargetSelection> limit, std::optional<RetryRecord> retry)
      : limit_(std::move(limit)), retry_(std::move(retry)) {}

  // The selection for the deployment file config: a retry of a run that was killed takes the
  // targets that the run left to do there (targetsLeft). Ask selects of the settled selection.
  RunSelection settled(const config::Config& config) const;

  bool selects(const std::string& target) const;

  // Checks the selection against the deployment file before anything runs: every -limit pattern
  // matches a target of the file, every target to retry is still in it, a killed run that is
  // retried left something to do, and no selected Node without server_fqdn would wait for the
  // address of a Server that the run leaves out (unless the retried run noted that Server's
  // address). Settings files are read through fs, relative to deploymentPath.
  Error check(std::stop_token stop, const config::Config& config, FileSystem& fs,
              const std::string& deploymentPath) const;

  // The line that says that the deployment file or its inventories changed since the retried run;
  // empty when neither did, or when the run retries nothing.
  std::string changeNotice(const std::string& deploymentSHA256,
                           const std::string& inventorySHA256) const;

  // The line that says that the retried run was killed, where its record stops, how many targets
  // this run retries and which steps were under way; empty unless it retries a killed run.
  std::string cutShortNotice() const;

  // The address that the retried run noted for a Server that this run does not run again: the
  // Nodes without server_fqdn take it. None when there is no such Server.
  std::optional<std::string> recordedServerAddress() const;

 private:
  Error checkServerAddresses(std::stop_token stop, const config::Config& config, FileSystem& fs,
                             const std::string& deploymentPath) const;

  std::optional<TargetSelection> limit_;
  std::optional<RetryRecord> retry_;
};

}  // namespace qel::run
