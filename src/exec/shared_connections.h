#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "exec/ssh_executor.h"
#include "util/error.h"

namespace qel::exec {

// The SSH connections that one run shares: one master connection per set of connection settings,
// opened by the first command that uses its control socket and reused by every later one.
//
// The control sockets live in a directory of the run's own, made with mode 0700 on first use.
// close(), which the destructor calls, closes every master that is still running and removes the
// directory, whatever state the run ended in: it runs even when the run was cancelled, under a
// time limit of its own per master. Targets that run side by side may ask for sockets at once.
class SharedConnections {
 public:
  explicit SharedConnections(std::chrono::milliseconds closeLimit = std::chrono::seconds(10))
      : closeLimit_(closeLimit) {}
  ~SharedConnections() { close(); }
  SharedConnections(const SharedConnections&) = delete;
  SharedConnections& operator=(const SharedConnections&) = delete;

  // The control socket for the connection that config describes. Settings that reach the same
  // host as the same user in the same way get the same socket, so a target's probe and command
  // runner share one master; the sudo settings do not count.
  Expected<std::string> controlPath(const SSHConfig& config);

  void close();

  // The directory of the control sockets; empty while none was handed out.
  const std::string& directory() const { return directory_; }

 private:
  void closeMaster(const SSHConfig& config) const;

  std::chrono::milliseconds closeLimit_;
  std::mutex mutex_;
  std::string directory_;
  // Each with its controlPath set.
  std::vector<SSHConfig> connections_;
};

}  // namespace qel::exec
