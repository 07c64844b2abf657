#pragma once

// The built qel-installer, run as an operator runs it: the binary of the build folder with its
// defaults/ beside it, a deployment file, standard output and standard error in files that the test
// can watch while the program runs, and an ssh wrapper that counts the client's invocations. Every
// run ends with an audit of its outputs for the testbed's secrets.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "e2e/testbed.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace qel::e2e {

using qel::testing::readFile;

struct InstallerOutcome {
  int exitStatus = -1;  // -1 when the program did not exit normally
  // Standard output up to the recap, and the recap's lines as qel::testing::recapOf gives them.
  std::string out;
  std::vector<std::string> recap;
  std::string err;
  double seconds = 0;
  std::size_t sshInvocations = 0;
};

class InstallerProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Writes the ssh wrapper into dir; give its path as qeli_ssh_executable. It logs one line per
  // invocation holding the first link-local address among the arguments (the destination), and
  // nothing else of them: the remote command lines may carry secrets.
  static std::string writeSshCounter(const qel::testing::TempDir& dir);

  // The destinations of the ssh invocations so far, one per invocation.
  std::vector<std::string> sshDestinations() const;

  InstallerProcess(const Testbed& bed, std::vector<std::string> options);

  ~InstallerProcess();
  InstallerProcess(const InstallerProcess&) = delete;
  InstallerProcess& operator=(const InstallerProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string output() const;

  // Whether the program is still running; its end is collected when it has ended.
  bool running();

  // Waits until standard output holds text; false when the program ended or time ran out first.
  bool waitForOutput(const std::string& text, std::chrono::seconds limit);

  void signal(int number) const;

  // Waits for the end of the program, killing it after the limit.
  InstallerOutcome wait(std::chrono::seconds limit = std::chrono::seconds(420));

 private:
  const Testbed& bed_;
  const qel::testing::TempDir& dir_;
  pid_t pid_ = -1;
  int status_ = 0;
  Clock::time_point started_;
  Clock::time_point ended_;
};

// Runs the installer to its end.
InstallerOutcome runInstaller(const Testbed& bed, std::vector<std::string> options);

}  // namespace qel::e2e
