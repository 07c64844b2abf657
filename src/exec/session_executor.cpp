#include "exec/session_executor.h"

#include <chrono>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "exec/connect_retry_executor.h"
#include "exec/quoting.h"
#include "exec/session_protocol.h"
#include "exec/sudo_prompt.h"
#include "util/cancel.h"
#include "util/deadline.h"
#include "util/strings.h"

namespace qel::exec {
namespace {

using namespace std::chrono_literals;

// How long the end of a session and the kill of a cancelled command's process group may take.
constexpr std::chrono::milliseconds kCloseLimit = 3s;
constexpr std::chrono::milliseconds kKillLimit = 5s;

// Ends the process group its first argument names, with SIGTERM and, two seconds later, SIGKILL
// (kill_process_group.sh, as the build embeds it).
constexpr char kKillProcessGroup[] = {
#include "exec/kill_process_group.sh.inc"
};

// Collects what the session says until it is ready, or until sudo asks for its password once
// more than answered; whatever a login script printed before that is skipped.
class StartReader final : public LocalProcess::Reader {
 public:
  void output(std::string_view bytes) override { output_ += bytes; }
  void errors(std::string_view bytes) override { watch_.add(bytes); }
  bool done() const override { return ready() || watch_.prompts() > answered; }

  bool ready() const { return output_.ends_with(sessionReadyLine()); }
  std::string errors() const { return watch_.text(); }

  int answered = 0;

 private:
  std::string output_;
  SudoPromptWatch watch_;
};

// Passes what the session says to the reply of the running command.
class ReplyReader final : public LocalProcess::Reader {
 public:
  explicit ReplyReader(SessionReply& reply) : reply_(reply) {}
  // The return value is not needed, because done asks the reply itself.
  void output(std::string_view bytes) override { static_cast<void>(reply_.addOutput(bytes)); }
  void errors(std::string_view bytes) override { static_cast<void>(reply_.addErrors(bytes)); }
  bool done() const override { return reply_.complete(); }

 private:
  SessionReply& reply_;
};

// Takes whatever arrives, to let the session end.
class IgnoringReader final : public LocalProcess::Reader {
 public:
  void output(std::string_view) override {}
  void errors(std::string_view) override {}
};

}  // namespace

// True when the session's shell itself runs elevated. With elevatePerCommand the shell starts
// plain, and SessionExecutor::run takes each line from remoteCommandLine instead of just joining
// the quoted words.
bool elevatesSession(const SSHConfig& config) {
  return config.elevate && !config.elevatePerCommand;
}

RemoteSession::RemoteSession(SSHConfig config, std::shared_ptr<TraceSink> debug)
    : client_(std::move(config), nullptr, std::move(debug)) {}

Expected<bool> RemoteSession::start(std::stop_token stop, std::optional<Result>& notConnected) {
  std::lock_guard lock(mutex_);
  return startLocked(std::move(stop), notConnected);
}

Expected<bool> RemoteSession::startLocked(std::stop_token stop,
                                          std::optional<Result>& notConnected) {
  if (process_) return true;
  if (refused_) return fail(refused_);
  if (unavailable_) return false;
  if (stop.stop_requested()) return fail(kCancelled);
  std::string shell = "exec /bin/sh -c " + shellQuote(sessionShellScript());
  std::string line =
      elevatesSession(client_.config) ? "exec " + client_.elevatedLine(shell) : shell;
  Expected<std::unique_ptr<LocalProcess>> process =
      LocalProcess::start(client_.client(line), /*inputPipe=*/true);
  if (!process) {
    giveUp(process.error().message());
    return false;
  }
  StartReader reader;
  Expected<LocalProcess::Ending> ending = (*process)->exchange(stop, "", reader, false);
  // sudo asks once: the password follows; when it asks again it refused it, and the session is
  // not tried again, which would count against the account.
  if (ending && *ending == LocalProcess::Ending::kDone && !reader.ready()) {
    reader.answered = 1;
    ending = (*process)->exchange(stop, client_.config.elevatePassword + "\n", reader, false);
    if (ending && *ending == LocalProcess::Ending::kDone && !reader.ready()) {
      (*process)->kill();
      static_cast<void>((*process)->wait());
      refused_ =
          Error(std::string(trimSpace(reader.errors())) + "\n" + std::string(kPasswordRefused));
      return fail(refused_);
    }
  }
  if (ending && *ending == LocalProcess::Ending::kDone) {
    process_ = std::move(*process);
    traceOrNone(client_.debug)
        ->module("ssh-session", {{"host", client_.config.host},
                                 {"elevate", elevatesSession(client_.config)},
                                 {"state", "started"}});
    return true;
  }
  (*process)->kill();
  Expected<int> status = (*process)->wait();
  if (ending && *ending == LocalProcess::Ending::kCancelled) return fail(kCancelled);
  if (ending && status) {
    Result client{.standardError = reader.errors(), .exitCode = *status};
    if (!connectFailure(client).empty()) {
      notConnected = std::move(client);
      return false;
    }
  }
  std::string why = !ending  ? ending.error().message()
                    : status ? fmt::format("exit code {}: {}", *status, trimSpace(reader.errors()))
                             : status.error().message();
  giveUp(why);
  return false;
}

void RemoteSession::giveUp(const std::string& reason) {
  unavailable_ = true;
  traceOrNone(client_.debug)
      ->module("ssh-session", {{"host", client_.config.host},
                               {"state", "unavailable, commands run one client each"},
                               {"reason", reason}});
}

Outcome RemoteSession::run(std::stop_token stop, const std::string& commandLine,
                           const std::optional<std::string>& input) {
  std::lock_guard lock(mutex_);
  // The lock is free between start and run, so another command may have dropped the process in the
  // meantime.
  if (!process_)
    return {Result{"", "", -1}, Error("the session to " + client_.config.host + " is not running")};
  std::string marker = sessionMarker();
  SessionReply reply(marker);
  ReplyReader reader(reply);
  Expected<LocalProcess::Ending> ending =
      process_->exchange(stop, sessionFrame(marker, commandLine, input), reader, false);
  if (ending && *ending == LocalProcess::Ending::kDone) return {reply.result(), {}};

  // From here on the reply is incomplete. What has arrived is still returned, with exit code -1
  // after an error or a cancellation and 255 after a lost session; only the first of these sets an
  // error.
  Result partial = reply.partial();
  if (!ending) {
    drop();
    partial.exitCode = -1;
    return {std::move(partial), ending.error()};
  }
  if (*ending == LocalProcess::Ending::kCancelled) {
    // Ending the local client may leave the command running on the host, so its process group is
    // killed there first, provided the reply has already named it.
    if (std::optional<int> group = reply.processGroup()) killRemoteGroup(*group);
    drop();
    partial.exitCode = -1;
    return {std::move(partial), {}};
  }
  // The session ended without the end of the reply: the connection or the shell is gone, and
  // what the client said about it is part of the errors.
  drop();
  partial.exitCode = 255;
  return {std::move(partial), {}};
}

void RemoteSession::killRemoteGroup(int processGroup) {
  // The caller's stop token has already fired by now, so this run needs a time limit of its own.
  // It goes through client_.run because the session's shell is still occupied by the command.
  Deadline deadline(kKillLimit);
  std::vector<std::string> args =
      shellCommand(std::string(kKillProcessGroup, std::size(kKillProcessGroup)));
  // The script's $0 and $1.
  args.insert(args.end(), {"sh", std::to_string(processGroup)});
  static_cast<void>(client_.run(deadline.token(), Command{std::move(args), {}, {}, std::nullopt}));
}

// process_ must be set. The kill keeps wait from blocking on a client that is still running, and
// the reset lets startLocked open a new session.
void RemoteSession::drop() {
  process_->kill();
  static_cast<void>(process_->wait());
  process_.reset();
}

void RemoteSession::close() {
  std::lock_guard lock(mutex_);
  if (!process_) return;
  Deadline deadline(kCloseLimit);
  IgnoringReader reader;
  // End of input lets the shell finish by itself. The exchange returns once both output streams
  // close or the 3 seconds are over, and drop then ends whatever is left.
  static_cast<void>(process_->exchange(deadline.token(), "", reader, /*closeInput=*/true));
  drop();
}

SessionExecutor::SessionExecutor(SSHConfig config, std::shared_ptr<RemoteSession> session,
                                 std::shared_ptr<TraceSink> debug)
    : master_(std::move(config), nullptr, std::move(debug)), session_(std::move(session)) {}

Outcome SessionExecutor::run(std::stop_token stop, const Command& command) {
  if (command.args.empty()) return {Result{}, Error("empty command")};
  if (Error refused = refuseEnvironment(command)) return {Result{"", "", -1}, refused};
  // sudo's prompt inside the session would come in the middle of the command's own streams: with
  // a password, a command elevated on its own takes a client of its own.
  if (!elevatesSession(master_.config) && master_.config.elevate &&
      !master_.config.elevatePassword.empty()) {
    return master_.run(stop, command);
  }
  std::optional<Result> notConnected;
  Expected<bool> started = session_->start(stop, notConnected);
  if (!started) return {Result{"", "", -1}, started.error()};
  if (notConnected) return {std::move(*notConnected), {}};
  if (!*started) return master_.run(stop, command);
  std::string line = elevatesSession(master_.config) ? shellJoin(command.args)
                                                     : master_.remoteCommandLine(command.args);
  master_.trace(line);
  return session_->run(std::move(stop), line, command.standardInput);
}

}  // namespace qel::exec
