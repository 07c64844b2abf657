#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exec/command.h"
#include "exec/trace_sink.h"

namespace qel::exec {

// How the commands of one target share a connection: not at all (each opens its own), through
// one master connection that each command's client joins, or through one long-lived shell on the
// target over that connection, which runs the commands one after another.
enum class Multiplex { kOff, kMaster, kSession };

// How a target is reached over SSH. Empty texts leave the choice to the ssh client (user, port,
// keys) or take the stated default.
struct SSHConfig {
  std::string host{};
  std::string user{};
  std::string port{};
  // A key file on the installer's host.
  std::string privateKeyFile{};
  // The client program; empty means "ssh".
  std::string sshExecutable{};
  // Three texts of extra client options, each split into words by splitCLIArgs.
  std::string sshArgs{};
  std::string commonArgs{};
  std::string extraArgs{};
  // Empty means key-based login; otherwise the client runs under sshpass, which reads it from its
  // environment.
  std::string password{};
  // Run every remote command through sudo as runAsUser (empty means root).
  bool elevate = false;
  // The password sudo asks for; empty means sudo -n, which fails rather than ask.
  std::string elevatePassword{};
  std::string runAsUser{};
  // With a session shell, elevate each command on its own rather than the shell as a whole.
  bool elevatePerCommand = false;
  // How the operator asked the target's commands to share a connection (qeli_ssh_multiplex). It
  // takes effect through controlPath, which the run's SharedConnections hands out.
  Multiplex multiplex = Multiplex::kOff;
  // The control socket of the shared connection; empty means that every command opens a
  // connection of its own.
  std::string controlPath{};
};

// Runs each command on the target as one invocation of the system's ssh client, whose last
// argument is the quoted remote command line. The result is the client's: the remote streams as
// relayed and the remote status, or 255 when the client itself fails (connection, authentication,
// host key).
//
// Of a Command only args and standardInput travel to the target. dir is not applied: the remote
// login shell's own working directory is the one the installers expect. A command with an
// environment is refused (refuseEnvironment) rather than run without it.
// The error for a command whose environment would not reach an SSH target, naming the variables
// (never their values); none for a command without one. A secret handed over that way would be
// lost without a word.
Error refuseEnvironment(const Command& command);

class SSHExecutor final : public Executor {
 public:
  explicit SSHExecutor(SSHConfig sshConfig, std::shared_ptr<Executor> localRunner = nullptr,
                       std::shared_ptr<TraceSink> trace = nullptr)
      : config(std::move(sshConfig)), local(std::move(localRunner)), debug(std::move(trace)) {}

  Outcome run(std::stop_token stop, const Command& command) override;

  // The debug trace's record of one remote command line.
  void trace(const std::string& remoteCommandLine) const;
  // Runs remoteCommandLine with the given standard input, without a trace record. With a sudo
  // password the client runs as runAnsweringSudo runs it, not through the local runner.
  Outcome runRemote(std::stop_token stop, const std::string& remoteCommandLine,
                    const Command& command) const;
  // The remote command line that runs args: the arguments quoted for the login shell, inside sudo
  // when the target is elevated.
  std::string remoteCommandLine(const std::vector<std::string>& args) const;
  // The shell command line run through sudo as the target's user: "sudo -n", or with a password
  // "sudo -S -p" with the run's prompt, the line first telling that sudo let it run.
  std::string elevatedLine(const std::string& line) const;

  // The local command that runs remoteCommandLine on the target: the client, under sshpass when
  // the target has a password.
  Command client(const std::string& remoteCommandLine) const;
  // The client's argument list for one remote command line (without sshpass in front).
  std::vector<std::string> sshArgs(const std::string& remoteCommandLine) const;
  // The client's argument list that sends a control request ("check", "exit") to the master of
  // the shared connection, with the same options as sshArgs.
  std::vector<std::string> controlArgs(std::string_view request) const;
  // The client's argument list that prints the settings it would connect with (ssh -G), after
  // its configuration files and the same options as sshArgs.
  std::vector<std::string> settingsArgs() const;

  SSHConfig config;
  // Runs the client program on the installer's host; null means a LocalExecutor.
  std::shared_ptr<Executor> local;
  // Null means NoTrace.
  std::shared_ptr<TraceSink> debug;

 private:
  // The program and its options, up to the destination.
  std::vector<std::string> clientOptions() const;
  std::string destination() const;
};

// Pieces open to the tests.
namespace detail {

// Splits an option text into words the way a shell reads simple words: blanks, tabs and line feeds
// separate; single and double quotes group and are dropped; a backslash takes the next character
// literally, inside quotes too. Never fails: an unclosed quote runs to the end and a trailing
// backslash is dropped. Works on whole UTF-8 characters; bytes that are not valid UTF-8 are kept
// as they are.
std::vector<std::string> splitCLIArgs(std::string_view text);

}  // namespace detail

}  // namespace qel::exec
