#pragma once

#include <sys/types.h>

#include <memory>
#include <stop_token>
#include <string_view>

#include "exec/command.h"
#include "util/error.h"
#include "util/file_descriptor.h"

namespace qel::exec {

// A program started on this host with pipes on its standard streams, which the caller feeds and
// reads in one or more exchanges. It is the only place that starts child processes.
//
// A program is looked up on the installer's own PATH (a PATH in Command::env reaches only the
// child's environment). It runs in a process group of its own with an empty signal mask and
// default signal dispositions, so the installer's blocked SIGINT/SIGTERM do not leak into it, and
// with the open files limit the installer started with (open_files_limit.h).
// Destroying a process that is still running kills its whole group with SIGKILL and reaps it.
class LocalProcess {
 public:
  // Takes what arrives on the program's output streams during an exchange.
  class Reader {
   public:
    virtual ~Reader() = default;
    virtual void output(std::string_view bytes) = 0;
    virtual void errors(std::string_view bytes) = 0;
    // Whether the exchange has what it waits for; asked after every read.
    virtual bool done() const { return false; }
  };

  enum class Ending {
    kDone,           // the reader is done
    kStreamsClosed,  // both output streams reached end of file first
    kCancelled,      // stop was requested first
  };

  // Starts command.args in command.dir with command.env added to the environment. Its standard
  // input is a pipe when inputPipe is set, otherwise the null device.
  static Expected<std::unique_ptr<LocalProcess>> start(const Command& command, bool inputPipe);

  ~LocalProcess();
  LocalProcess(const LocalProcess&) = delete;
  LocalProcess& operator=(const LocalProcess&) = delete;

  // Feeds input as the program takes it and passes its output to reader, until the reader is done,
  // or both output streams have ended and all input is delivered, or stop is requested. With
  // closeInput the input stream is closed once input is delivered; otherwise it stays open for
  // the next exchange. A program that closed its input early simply does not get the rest.
  Expected<Ending> exchange(std::stop_token stop, std::string_view input, Reader& reader,
                            bool closeInput);

  // Passes on whatever the output streams still hold, without waiting for end of file: a
  // descendant that left the process group may keep them open.
  void collectRest(Reader& reader);

  // Sends SIGKILL to the program's process group and closes its input.
  void kill();

  // Waits for the program to end: its exit status, or -1 when a signal ended it.
  Expected<int> wait();

  pid_t pid() const { return pid_; }

 private:
  LocalProcess(pid_t pid, std::string program, FileDescriptor input, FileDescriptor output,
               FileDescriptor errors);

  pid_t pid_;
  std::string program_;
  bool reaped_ = false;
  FileDescriptor input_;
  FileDescriptor output_;
  FileDescriptor errors_;
};

}  // namespace qel::exec
