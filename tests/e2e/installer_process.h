#pragma once

// The built qel-installer, run as an operator runs it: the binary of the build folder with its
// defaults/ beside it, a deployment file, standard output and standard error in files that the test
// can watch while the program runs, and an ssh wrapper that counts the client's invocations. Every
// run ends with an audit of its outputs for the testbed's secrets.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/testbed.h"
#include "support/temp_dir.h"

extern char** environ;

namespace qel::e2e {

inline const std::string kInstaller = QEL_BINARY_DIR "/qel-installer";

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::size_t countLines(const std::string& text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

struct InstallerOutcome {
  int exitStatus = -1;  // -1 when the program did not exit normally
  std::string out;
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
  static std::string writeSshCounter(const qel::testing::TempDir& dir) {
    return dir.writeStub("ssh-counter", R"(address=$(printf '%s\n' "$*" | grep -o -m 1 '169\.254\.[0-9]*\.[0-9]*' | head -n 1)
echo "${address:-ssh}" >>')" + (dir / "ssh-invocations") + R"('
exec ssh "$@"
)");
  }

  // The destinations of the ssh invocations so far, one per invocation.
  std::vector<std::string> sshDestinations() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(dir_ / "ssh-invocations"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  InstallerProcess(const Testbed& bed, std::vector<std::string> options) : bed_(bed), dir_(bed.dir()) {
    std::filesystem::remove(dir_ / "ssh-invocations");
    std::vector<std::string> words{kInstaller};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "installer.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "installer.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    started_ = Clock::now();
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << kInstaller;
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }

  ~InstallerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  InstallerProcess(const InstallerProcess&) = delete;
  InstallerProcess& operator=(const InstallerProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string output() const { return readFile(dir_ / "installer.out"); }

  // Whether the program is still running; its end is collected when it has ended.
  bool running() {
    if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) {
      ended_ = Clock::now();
      pid_ = -1;
    }
    return pid_ > 0;
  }

  // Waits until standard output holds text; false when the program ended or time ran out first.
  bool waitForOutput(const std::string& text, std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (output().find(text) != std::string::npos) return true;
      if (!running()) return output().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }

  // Waits for the end of the program, killing it after the limit.
  InstallerOutcome wait(std::chrono::seconds limit = std::chrono::seconds(420)) {
    auto deadline = Clock::now() + limit;
    while (pid_ > 0) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        ended_ = Clock::now();
        pid_ = -1;
        break;
      }
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "qel-installer still running after " << limit.count() << "s; killed";
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        ended_ = Clock::now();
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    InstallerOutcome outcome;
    outcome.exitStatus = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    outcome.out = output();
    outcome.err = readFile(dir_ / "installer.err");
    outcome.seconds = std::chrono::duration<double>(ended_ - started_).count();
    outcome.sshInvocations = countLines(readFile(dir_ / "ssh-invocations"));
    bed_.secrets().check("the installer's standard output", outcome.out);
    bed_.secrets().check("the installer's standard error", outcome.err);
    return outcome;
  }

 private:
  const Testbed& bed_;
  const qel::testing::TempDir& dir_;
  pid_t pid_ = -1;
  int status_ = 0;
  Clock::time_point started_;
  Clock::time_point ended_;
};

// Runs the installer to its end.
inline InstallerOutcome runInstaller(const Testbed& bed, std::vector<std::string> options) {
  InstallerProcess process(bed, std::move(options));
  return process.wait();
}

}  // namespace qel::e2e
