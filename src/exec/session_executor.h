#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "exec/command.h"
#include "exec/local_process.h"
#include "exec/ssh_executor.h"
#include "exec/trace_sink.h"
#include "util/error.h"

namespace qel::exec {

// One long-lived shell on a target, started once through the target's ssh client over its shared
// connection, that runs the target's commands one after another (session_protocol.h). The shell
// runs under sudo when the target is elevated as a whole rather than per command.
//
// A session that cannot start (no POSIX shell, a program it needs missing, a login that fails)
// is not tried again: the trace says why, and start() answers false from then on. A client that
// could not connect at all (connectFailure) does not give the session up: the next start tries
// again. A session whose sudo refused the password fails every start from then on, with sudo's
// words. A session that
// ends in the middle of a command is a lost connection: the command's status reads 255, as the
// ssh client reports one, and the next command starts a new session. When a command is cancelled,
// its process group on the target gets SIGTERM over a second channel of the shared connection,
// elevated like the session, and SIGKILL two seconds later if it is still there; then the session
// is closed.
class RemoteSession {
 public:
  // config holds the control path of the target's shared connection; a session only runs what it
  // is given.
  RemoteSession(SSHConfig config, std::shared_ptr<TraceSink> debug);
  ~RemoteSession() { close(); }
  RemoteSession(const RemoteSession&) = delete;
  RemoteSession& operator=(const RemoteSession&) = delete;

  // Starts the session unless it runs already. False when it cannot run, with the client's result
  // in notConnected when it could not connect; kCancelled when stop came first.
  Expected<bool> start(std::stop_token stop, std::optional<Result>& notConnected);

  // Runs commandLine in the session with input as its standard input (absent: the null device).
  // The session must have started.
  Outcome run(std::stop_token stop, const std::string& commandLine,
              const std::optional<std::string>& input);

  // Ends the session: the shell sees the end of its input and exits, or is killed after a few
  // seconds.
  void close();

 private:
  Expected<bool> startLocked(std::stop_token stop, std::optional<Result>& notConnected);
  void giveUp(const std::string& reason);
  // Ends the client at once, after a lost session or a cancelled command.
  void drop();
  void killRemoteGroup(int processGroup);

  std::mutex mutex_;
  SSHExecutor client_;
  std::unique_ptr<LocalProcess> process_;
  bool unavailable_ = false;
  // Set when sudo refused the session's password: every later start fails with it.
  Error refused_;
};

// Runs a target's commands through its RemoteSession, which it may share with the target's other
// executors; every command is shown in the trace as the SSH runner shows it. Until the session
// runs, and when it cannot, commands run as SSHExecutor runs them, over the shared connection.
class SessionExecutor final : public Executor {
 public:
  SessionExecutor(SSHConfig config, std::shared_ptr<RemoteSession> session,
                  std::shared_ptr<TraceSink> debug = nullptr);

  Outcome run(std::stop_token stop, const Command& command) override;

 private:
  SSHExecutor master_;
  std::shared_ptr<RemoteSession> session_;
};

// Whether the session shell itself runs under sudo, rather than each command.
bool elevatesSession(const SSHConfig& config);

}  // namespace qel::exec
