#pragma once

// A real OpenSSH server on 127.0.0.1 for tests that reach a target over SSH: its own configuration,
// host key and free port, a client key and a known_hosts file for the client, and three throw-away
// local accounts that exist only while the server object lives:
//   qel-key   logs in with the client key and may run anything through sudo without a password;
//   qel-pass  logs in with a random password and has no sudo rights;
//   qel-sudo  logs in with the client key and may run anything through sudo, which asks for the
//             random password every time and logs to sudoLog().
// The accounts are real users of this host (useradd/userdel), so one server at a time may exist on
// the host: construction waits for a host-wide lock that a server in another test process holds.
//
// Typical use:
//   testing::SshdServer sshd;
//   ASSERT_TRUE(sshd.ready());
//   SSHConfig config{.host = sshd.host(), .user = sshd.keyUser(), .port = sshd.port(),
//                    .privateKeyFile = sshd.clientKeyFile(), .commonArgs = sshd.clientOptions()};

#include <memory>
#include <string>
#include <vector>

#include "support/sshd_process.h"
#include "support/temp_dir.h"
#include "util/value.h"

namespace qel::testing {

class SshdServer {
 public:
  // Starts the server; failures are reported to the running test and leave ready() false.
  SshdServer();
  ~SshdServer();
  SshdServer(const SshdServer&) = delete;
  SshdServer& operator=(const SshdServer&) = delete;

  bool ready() const { return ready_; }

  std::string host() const { return "127.0.0.1"; }
  std::string port() const { return std::to_string(server_.port()); }
  std::string keyUser() const { return "qel-key"; }
  std::string passwordUser() const { return "qel-pass"; }
  std::string sudoPasswordUser() const { return "qel-sudo"; }
  // What sudo logged of qel-sudo: a line for each command and each failed password.
  std::string sudoLog() const { return dir_ / "sudo.log"; }
  const std::string& password() const { return password_; }
  std::string clientKeyFile() const { return dir_ / "client_key"; }
  std::string knownHostsFile() const { return dir_ / "known_hosts"; }

  // Client options, as one option text: check the host key against knownHostsFile() only, read no
  // ssh configuration file of this host, and give up on a dead server soon.
  std::string clientOptions() const;

  // The target variables that reach this server as keyUser() with the client key, or as
  // passwordUser() with password(), with clientOptions().
  ValueMap keyLoginVars() const;
  ValueMap passwordLoginVars() const;

  // Everything the server logged so far, for failure messages.
  std::string log() const { return dir_.read("sshd.log"); }

  // Ends the server; later connections are refused. Sessions already open are not affected.
  void stop() { server_.stop(); }
  // Starts the server again after stop(), on the same port.
  bool startAgain();

 private:
  bool createKeys();
  bool createUsers();
  bool authorizeClientKey(const char* user);
  void removeUsers();
  std::string configuration(int port) const;
  bool writeKnownHosts() const;
  bool run(std::vector<std::string> args, const std::string& input = "/dev/null") const;

  TempDir dir_;
  SshdHostLock lock_;
  bool usersCreated_ = false;
  bool ready_ = false;
  SshdProcess server_;
  std::string password_;
};

}  // namespace qel::testing
