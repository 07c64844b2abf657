/*
 * Runs helper tools and a real sshd for tests, and keeps two groups of servers from using the host
 * at once. SshdHostLock takes a file lock against other processes and sets lockedInThisProcess for
 * this one. SshdProcess::start writes a configuration for a port, forks sshd through spawn and
 * polls in waitUntilListening until a connection succeeds, trying further ports when the caller
 * gave none. pid_ is positive only while there is a child to reap, which stop relies on.
 */
#include "support/sshd_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/read_file.h"

extern char** environ;

namespace qel::testing {
namespace {

constexpr const char* kPrivilegeSeparationDirectory = "/run/sshd";
constexpr const char* kLockFile = "/run/lock/qel-sshd-server.lock";

// A second holder in the same process would wait for its own lock forever.
bool lockedInThisProcess = false;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Port 0 lets the kernel pick a free port, which getsockname reads back. The socket is closed
// again so that sshd can bind the number.
int freePort() {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof(address);
  bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  close(socket);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  bool connected = connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(socket);
  return connected;
}

}  // namespace

bool runTool(std::vector<std::string> args, const std::string& logFile, const std::string& input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  bool ok = started == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
            WEXITSTATUS(status) == 0;
  // status is the raw wait status, so exit code 1 shows as 256; it stays 0 when the tool could not
  // be started.
  if (!ok) ADD_FAILURE() << args[0] << " failed (status " << status << "):\n" << readFile(logFile);
  return ok;
}

SshdHostLock::SshdHostLock() {
  if (lockedInThisProcess) {
    ADD_FAILURE() << "only one group of test sshd servers may exist at a time";
    return;
  }
  // Close-on-exec matters: an flock lock lasts until every copy of the descriptor is closed, so an
  // sshd that inherited one would keep the lock after this object is gone.
  lock_ = open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_ < 0) {
    ADD_FAILURE() << "cannot open " << kLockFile;
    return;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "another test's sshd held " << kLockFile << " for too long";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  lockedInThisProcess = held_ = true;
  if (mkdir(kPrivilegeSeparationDirectory, 0755) == 0) createdRunDirectory_ = true;
}

SshdHostLock::~SshdHostLock() {
  // Done while the lock is still held; once it is released, the next holder may already rely on
  // the directory.
  if (createdRunDirectory_) rmdir(kPrivilegeSeparationDirectory);
  if (lock_ >= 0) close(lock_);
  if (held_) lockedInThisProcess = false;
}

bool SshdProcess::start(const std::string& configFile, const std::string& logFile,
                        const std::function<std::string(int port)>& configFor, int port) {
  for (int attempt = 0; attempt < (port == 0 ? 3 : 1); ++attempt) {
    port_ = port == 0 ? freePort() : port;
    std::ofstream(configFile) << configFor(port_);
    if (!spawn(configFile, logFile)) return false;
    if (waitUntilListening()) return true;
    stop();
  }
  ADD_FAILURE() << "sshd did not start:\n" << readFile(logFile);
  return false;
}

void SshdProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Reaps the child, so that its listening socket is gone before stop returns and the same port
  // can be bound again.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool SshdProcess::spawn(const std::string& configFile, const std::string& logFile) {
  pid_ = fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "fork failed";
    return false;
  }
  if (pid_ == 0) {
    // sshd must not outlive a test process that dies without running its destructors.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int input = open("/dev/null", O_RDONLY);
    int output = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (input < 0 || output < 0) _exit(127);
    dup2(input, 0);
    dup2(output, 1);
    dup2(output, 2);
    // -D keeps sshd in the foreground, so pid_ is the server itself; -e sends its log to standard
    // error, here logFile.
    execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", configFile.c_str(),
          static_cast<char*>(nullptr));
    // Reached when execl failed. _exit skips the exit handlers and stream buffers copied from the
    // test process; the parent notices the early end in waitUntilListening.
    _exit(127);
  }
  return true;
}

bool SshdProcess::waitUntilListening() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Checked before connecting, because another program that holds the port would accept too. The
    // child is reaped here, so pid_ is cleared to keep stop from signalling a number that may be
    // in use again.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (accepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace qel::testing
