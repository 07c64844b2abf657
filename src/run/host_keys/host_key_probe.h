#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "exec/command.h"
#include "exec/ssh_executor.h"
#include "run/host_keys/client_settings.h"
#include "run/host_keys/host_key.h"
#include "util/error.h"

namespace qel::run {

// How long ssh-keyscan waits for a host that does not answer.
inline constexpr int kKeyScanSeconds = 5;

// What the check found of one target's host keys.
struct TargetHostKeys {
  enum class Scan { kScanned, kUnreachable, kProxied };

  struct OfferedKey {
    HostKey key;
    KeyState state = KeyState::kNew;
  };

  std::string target{};
  ClientSettings client{};
  Scan scan = Scan::kScanned;
  // The keys the host offered, in the order it did.
  std::vector<OfferedKey> keys{};
};

// Asks the target's ssh client for its settings (its configuration files and the target's options
// count), scans the host's keys there and compares each with the known-hosts files the client
// reads, global ones included. A target reached through a proxy is not scanned. local runs the
// programs on this host.
Expected<TargetHostKeys> probeHostKeys(std::stop_token stop, exec::Executor& local,
                                       const std::string& target, const exec::SSHConfig& ssh);

}  // namespace qel::run
