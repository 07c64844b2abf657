#pragma once

// How one long-lived shell on a target runs the target's commands one after another. Each command
// is a simple command: a program and its arguments, quoted for the shell (shellJoin). The shell
// reads frames on its standard input: a marker line, the length of the command's input (or "-"
// for none), the number of lines of the command line, then the command line ended by a line feed,
// and the input, byte for byte. It runs each command in a process group of its own, with exactly
// that input, and answers on its two output streams:
//
//   standard error:  MARKER PGID\n   the command's standard error   \nMARKER\n
//   standard output:                 the command's standard output  \nMARKER STATUS\n
//
// The marker is random per command, so no output of a command can pass for it. Once the command
// has ended, whatever is left of its process group is killed, so nothing it started in the
// background writes after the end marker. Each command is a process of its own: cd, exit, trap,
// umask and variables end with it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "exec/command.h"

namespace qel::exec {

// The script of the session shell (session_shell.sh, for /bin/sh -c).
std::string_view sessionShellScript();

// The line the session writes on its standard output once it can take frames. A session that
// lacks a program it needs says which on its standard error and exits with status 127 instead.
std::string_view sessionReadyLine();

// A fresh random marker.
std::string sessionMarker();

// The frame that runs commandLine, a simple command, with input as its standard input (absent:
// the null device).
std::string sessionFrame(std::string_view marker, std::string_view commandLine,
                         const std::optional<std::string>& input);

// The answer to one frame, read as it arrives on the session's two streams.
class SessionReply {
 public:
  explicit SessionReply(std::string marker) : marker_(std::move(marker)) {}

  // Take bytes of the session's standard output or standard error. Each returns how many of them
  // belong to this reply: the rest came after its end marker.
  std::size_t addOutput(std::string_view bytes);
  std::size_t addErrors(std::string_view bytes);

  // Both end markers have arrived.
  bool complete() const { return outputDone_ && errorsDone_; }
  // The process group the command runs in, once the session has said it.
  std::optional<int> processGroup() const { return processGroup_; }
  // The command's streams and exit status; meaningful once complete.
  const Result& result() const { return result_; }
  // What has arrived of the command's streams so far, for a session that ended before its reply
  // was complete; the exit status is left at 0.
  Result partial() const;

 private:
  std::string marker_;
  std::string output_;
  std::string errors_;
  bool outputDone_ = false;
  bool errorsDone_ = false;
  bool headerDone_ = false;
  std::optional<int> processGroup_;
  Result result_;
};

}  // namespace qel::exec
