#include "exec/shared_connections.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stop_token>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "exec/local_executor.h"
#include "util/cancel.h"
#include "util/deadline.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace qel::exec {
namespace {

constexpr std::chrono::milliseconds kPollInterval{10};

bool sameConnection(const SSHConfig& a, const SSHConfig& b) {
  auto key = [](const SSHConfig& c) {
    return std::tie(c.host, c.user, c.port, c.privateKeyFile, c.sshExecutable, c.sshArgs,
                    c.commonArgs, c.extraArgs, c.password);
  };
  return key(a) == key(b);
}

// The master's process id from the client's answer to a check request,
// "Master running (pid=1234)"; 0 when the answer holds none.
pid_t masterPid(const std::string& answer) {
  static constexpr std::string_view kMarker = "(pid=";
  std::size_t start = answer.find(kMarker);
  if (start == std::string::npos) return 0;
  const char* first = answer.data() + start + kMarker.size();
  pid_t pid = 0;
  std::from_chars(first, answer.data() + answer.size(), pid);
  return pid;
}

// Whether pid is still the master on path. A master names its control socket in its command
// line; one that ended after its parent went away may linger as a zombie with an empty command
// line, and a reused process id names something else.
bool masterRunning(pid_t pid, const std::string& path) {
  std::ifstream in(fmt::format("/proc/{}/cmdline", pid), std::ios::binary);
  return contains(std::string(std::istreambuf_iterator<char>(in), {}), path);
}

}  // namespace

Expected<std::string> SharedConnections::controlPath(const SSHConfig& config) {
  std::lock_guard lock(mutex_);
  for (const SSHConfig& known : connections_) {
    if (sameConnection(known, config)) return known.controlPath;
  }
  if (directory_.empty()) {
    // Under /tmp rather than a configurable place: a socket path may not exceed 107 bytes.
    std::string pattern = "/tmp/qel-ssh-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      return fail(systemError("create directory /tmp/qel-ssh-XXXXXX", errno));
    }
    directory_ = std::move(pattern);
  }
  SSHConfig& added = connections_.emplace_back(config);
  // ".sock" keeps one path from being the beginning of another (1 and 10) in masterRunning.
  added.controlPath = fmt::format("{}/{}.sock", directory_, connections_.size() - 1);
  return added.controlPath;
}

void SharedConnections::close() {
  std::lock_guard lock(mutex_);
  for (const SSHConfig& connection : connections_) closeMaster(connection);
  connections_.clear();
  if (directory_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
  directory_.clear();
}

void SharedConnections::closeMaster(const SSHConfig& config) const {
  const std::string& path = config.controlPath;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;  // never opened, or gone already

  Deadline deadline(closeLimit_);
  LocalExecutor local;
  SSHExecutor client(config);
  Outcome check = local.run(deadline.token(), Command{client.controlArgs("check"), "", {}, {}});
  pid_t pid = masterPid(check.result.standardError);
  // Nothing is left to do about a master that refuses to exit but to end it below.
  static_cast<void>(local.run(deadline.token(), Command{client.controlArgs("exit"), "", {}, {}}));
  // The client returns once the master has the request, a moment before the master is gone.
  if (pid > 0) {
    while (masterRunning(pid, path) && !sleepFor(deadline.token(), kPollInterval)) {
    }
    if (masterRunning(pid, path)) ::kill(pid, SIGTERM);
  }
  ::unlink(path.c_str());
}

}  // namespace qel::exec
