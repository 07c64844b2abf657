#pragma once

// Records every program that a host's SSH server starts, with its whole argument list: strace,
// run on this machine, follows the host's sshd and every process that descends from it (login
// shells, sudo, the commands and whatever they start) and notes each execve that succeeded. Only
// sessions that open after the recorder started are seen.
//
// Typical use:
//   ExecRecorder recorder(bed, host);
//   ASSERT_TRUE(recorder.recording()) << recorder.problem();
//   ... run the program ...
//   for (const std::vector<std::string>& args : recorder.finish()) ...

#include <sys/types.h>

#include <string>
#include <vector>

#include "e2e/testbed.h"

namespace qel::e2e {

class ExecRecorder {
 public:
  ExecRecorder(const Testbed& bed, const Host& host);
  ~ExecRecorder();
  ExecRecorder(const ExecRecorder&) = delete;
  ExecRecorder& operator=(const ExecRecorder&) = delete;

  bool recording() const { return tracer_ > 0; }
  // Why the recorder is not recording.
  const std::string& problem() const { return problem_; }

  // Stops recording and returns the argument lists of every program started, in order; each
  // argument is exactly the bytes the program received.
  std::vector<std::vector<std::string>> finish();

 private:
  void stop();

  std::string log_;
  pid_t tracer_ = -1;
  std::string problem_;
};

// The argument lists in an strace log written with -xx, where every argument is a string of \xNN
// escapes.
std::vector<std::vector<std::string>> execArguments(const std::string& log);

}  // namespace qel::e2e
