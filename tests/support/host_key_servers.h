#pragma once

// sshd servers on 127.0.0.1 that are only there to show their host keys: each has its own ed25519
// and ECDSA keys and lets nobody log in. They share the host-wide lock with SshdServer.
//
//   testing::HostKeyServers servers(3);
//   ASSERT_TRUE(servers.ready());
//   servers.port(0), servers.publicKey(0, "ed25519")

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "support/sshd_process.h"
#include "support/temp_dir.h"

namespace qel::testing {

class HostKeyServers {
 public:
  explicit HostKeyServers(std::size_t count);
  HostKeyServers(const HostKeyServers&) = delete;
  HostKeyServers& operator=(const HostKeyServers&) = delete;

  bool ready() const { return ready_; }
  std::size_t size() const { return servers_.size(); }
  std::string port(std::size_t server) const { return std::to_string(servers_[server]->port()); }

  // Server's public key of type ("ed25519", "ecdsa") as a known-hosts line has it after the name:
  // "ssh-ed25519 AAAA...".
  std::string publicKey(std::size_t server, const std::string& type) const;
  // The key's "SHA256:..." fingerprint, as ssh-keygen -l shows it.
  std::string fingerprint(std::size_t server, const std::string& type) const;

 private:
  std::string keyFile(std::size_t server, const std::string& type) const;

  TempDir dir_;
  SshdHostLock lock_;
  std::vector<std::unique_ptr<SshdProcess>> servers_;
  bool ready_ = false;
};

}  // namespace qel::testing
