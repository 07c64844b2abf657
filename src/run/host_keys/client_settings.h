#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qel::run {

// What the ssh client makes of a target's options and configuration files for its host keys, as
// "ssh -G" prints it.
struct ClientSettings {
  std::string hostName{};
  std::string port{};
  std::string hostKeyAlias{};
  std::vector<std::string> userKnownHostsFiles{};
  std::vector<std::string> globalKnownHostsFiles{};
  bool hashKnownHosts = false;
  // The client reaches the host through a ProxyJump or a ProxyCommand.
  bool proxied = false;
};

// The settings of the "keyword value" lines that "ssh -G" prints; keywords come in lower case.
ClientSettings parseClientSettings(std::string_view text);

// The name under which ssh looks up the host's keys and writes them: the HostKeyAlias when there is
// one, otherwise the host name, written "[host]:port" off port 22.
std::string knownHostsName(const ClientSettings& settings);

// Where the client connects, "host:port".
std::string addressOf(const ClientSettings& settings);

}  // namespace qel::run
