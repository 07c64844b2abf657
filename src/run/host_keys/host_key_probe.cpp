#include "run/host_keys/host_key_probe.h"

#include <filesystem>

#include "exec/quoting.h"

namespace qel::run {
namespace {

Expected<ClientSettings> clientSettingsOf(const std::stop_token& stop, exec::Executor& local,
                                          const exec::SSHConfig& ssh) {
  exec::Outcome outcome =
      local.run(stop, exec::query({exec::SSHExecutor(ssh).settingsArgs(), "", {}, std::nullopt}));
  if (Error error = exec::commandError("ssh -G", outcome)) return fail(error);
  return parseClientSettings(outcome.result.standardOutput);
}

// The keys the host offers; none when it could not be reached in time.
Expected<std::vector<HostKey>> scanKeys(const std::stop_token& stop, exec::Executor& local,
                                        const ClientSettings& client) {
  exec::Outcome outcome =
      local.run(stop, exec::cmd("ssh-keyscan", "-T", std::to_string(kKeyScanSeconds), "-p",
                                client.port, "--", client.hostName));
  if (outcome.error) return fail(exec::commandError("ssh-keyscan", outcome));
  return parseKeyLines(outcome.result.standardOutput);
}

// The keys the known-hosts files hold for name; a file that does not exist holds none.
Expected<std::vector<HostKey>> knownKeys(const std::stop_token& stop, exec::Executor& local,
                                         const ClientSettings& client, const std::string& name) {
  std::vector<HostKey> known;
  std::vector<std::string> files = client.userKnownHostsFiles;
  files.insert(files.end(), client.globalKnownHostsFiles.begin(),
               client.globalKnownHostsFiles.end());
  for (const std::string& file : files) {
    std::error_code failed;
    if (!std::filesystem::exists(file, failed)) continue;
    exec::Outcome outcome = local.run(stop, exec::cmd("ssh-keygen", "-F", name, "-f", file));
    // Exit status 1: the file holds no key of the host.
    if (!outcome.error && outcome.result.exitCode == 1) continue;
    if (Error error = exec::commandError("ssh-keygen -F " + file, outcome)) return fail(error);
    std::vector<HostKey> keys = parseKeyLines(outcome.result.standardOutput);
    known.insert(known.end(), keys.begin(), keys.end());
  }
  return known;
}

}  // namespace

Expected<TargetHostKeys> probeHostKeys(std::stop_token stop, exec::Executor& local,
                                       const std::string& target, const exec::SSHConfig& ssh) {
  Expected<ClientSettings> client = clientSettingsOf(stop, local, ssh);
  if (!client) return fail(client.error());
  TargetHostKeys found{.target = target, .client = std::move(*client)};
  if (found.client.proxied) {
    found.scan = TargetHostKeys::Scan::kProxied;
    return found;
  }
  Expected<std::vector<HostKey>> offered = scanKeys(stop, local, found.client);
  if (!offered) return fail(offered.error());
  if (offered->empty()) {
    found.scan = TargetHostKeys::Scan::kUnreachable;
    return found;
  }
  Expected<std::vector<HostKey>> known =
      knownKeys(stop, local, found.client, knownHostsName(found.client));
  if (!known) return fail(known.error());
  std::vector<KeyState> states = statesOf(*offered, *known);
  for (std::size_t i = 0; i < offered->size(); ++i) {
    found.keys.push_back({.key = std::move((*offered)[i]), .state = states[i]});
  }
  return found;
}

}  // namespace qel::run
