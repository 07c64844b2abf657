#pragma once

#include <functional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "exec/ssh_executor.h"
#include "util/error.h"

namespace qel::run {

// How many targets the check scans side by side.
inline constexpr std::size_t kHostKeyProbesAtOnce = 32;

// What the operator asked of the targets' host keys before the run.
struct HostKeyOptions {
  // Show every selected SSH target's keys and add the new ones once confirmed (-check-host-keys).
  bool check = false;
  // Add the new keys without asking (-accept-new-host-keys); implies check.
  bool acceptNew = false;
  // Where the table goes; null means standard error.
  std::ostream* table = nullptr;
  // Puts a yes-or-no question to the operator and tells the answer, giving up at stop; null when
  // nobody can answer (standard input or standard error is no terminal).
  std::function<bool(std::stop_token, const std::string&)> ask{};

  bool wanted() const { return check || acceptNew; }
};

// A target to check: its name and how its client reaches it.
struct HostKeyTarget {
  std::string name;
  exec::SSHConfig ssh;
};

// Scans the targets' host keys, shows them in one table and decides before anything reaches a
// target. A changed key refuses the run and writes nothing. New keys are added to each target's
// first user known-hosts file (hashed when its client hashes them) when acceptNew is set or the
// operator says yes; with nobody to ask, they refuse the run. Unreachable targets and those behind
// a proxy are left to the run. Returns what was added, for the report; empty when nothing was.
Expected<std::string> checkHostKeys(std::stop_token stop, const std::vector<HostKeyTarget>& targets,
                                    const HostKeyOptions& options);

}  // namespace qel::run
