#pragma once

// What every test sshd on 127.0.0.1 shares: the host-wide lock that lets one group of servers run
// on the host at a time (they need /run/sshd, and SshdServer's accounts are real users), and one
// sshd process on a free port.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qel::testing {

// Runs a tool (ssh-keygen, useradd) to its end with standard input from the file input and both
// output streams appended to logFile; a failure is reported to the running test with the log.
bool runTool(std::vector<std::string> args, const std::string& logFile,
             const std::string& input = "/dev/null");

// Holds the host-wide lock of the test sshd servers while it lives, waiting for another test
// process to let it go, and /run/sshd, which sshd needs and the holder removes when it made it.
// One holder per process.
class SshdHostLock {
 public:
  SshdHostLock();
  ~SshdHostLock();
  SshdHostLock(const SshdHostLock&) = delete;
  SshdHostLock& operator=(const SshdHostLock&) = delete;

  // False when the lock could not be had; the running test was told why.
  bool held() const { return held_; }

 private:
  int lock_ = -1;
  bool held_ = false;
  bool createdRunDirectory_ = false;
};

// One "sshd -D" listening on 127.0.0.1, logging to a file, ended with the object.
class SshdProcess {
 public:
  SshdProcess() = default;
  ~SshdProcess() { stop(); }
  SshdProcess(const SshdProcess&) = delete;
  SshdProcess& operator=(const SshdProcess&) = delete;

  // Writes configFor(port) to configFile for a free port and starts sshd with it, until it
  // listens; the port may be taken by someone else before sshd binds it, so a few are tried.
  // Given a port, only that one. Failures are reported to the running test.
  bool start(const std::string& configFile, const std::string& logFile,
             const std::function<std::string(int port)>& configFor, int port = 0);
  // Later connections are refused; sessions already open are not affected.
  void stop();

  int port() const { return port_; }

 private:
  bool spawn(const std::string& configFile, const std::string& logFile);
  bool waitUntilListening();

  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace qel::testing
