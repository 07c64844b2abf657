/*
 * Starts the built installer as a child process, lets a test watch it through files, and turns its
 * end into an InstallerOutcome. Whichever of running() and wait() collects the child first stores
 * its status and end time and sets pid_ to -1, so that no later call signals or waits for a pid
 * that is gone. The file names in the testbed's directory are fixed, so runs on one Testbed must
 * follow each other.
 */
#include "e2e/installer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/report_lines.h"

extern char** environ;

namespace qel::e2e {
namespace {

const std::string kInstaller = QEL_BINARY_DIR "/qel-installer";

std::size_t countLines(const std::string& text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

}  // namespace

std::string InstallerProcess::writeSshCounter(const qel::testing::TempDir& dir) {
  // grep -o prints each address on the first matching line, and head keeps the first. A call
  // without an address is logged as "ssh", so it still counts. exec hands the client's exit status
  // straight to the installer.
  return dir.writeStub(
      "ssh-counter",
      R"(address=$(printf '%s\n' "$*" | grep -o -m 1 '169\.254\.[0-9]*\.[0-9]*' | head -n 1)
echo "${address:-ssh}" >>')" +
          (dir / "ssh-invocations") + R"('
exec ssh "$@"
)");
}

std::vector<std::string> InstallerProcess::sshDestinations() const {
  std::vector<std::string> lines;
  std::istringstream in(readFile(dir_ / "ssh-invocations"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

InstallerProcess::InstallerProcess(const Testbed& bed, std::vector<std::string> options)
    : bed_(bed), dir_(bed.dir()) {
  // The wrapper appends, so an old log would add the previous run's connections to this run's
  // count.
  std::filesystem::remove(dir_ / "ssh-invocations");
  std::vector<std::string> words{kInstaller};
  words.insert(words.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // argv points into the strings of words, which must not change from here until the spawn; the
  // list has to end with a null pointer.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Reads from standard input meet end of file instead of waiting for a terminal. O_TRUNC below
  // drops the previous run's text, which waitForOutput could otherwise find.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "installer.out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "installer.err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  started_ = Clock::now();
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "cannot start " << kInstaller;
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
}

InstallerProcess::~InstallerProcess() {
  // Reached with a live child when a test leaves early, for example through a failed ASSERT;
  // waitpid then collects the killed process.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string InstallerProcess::output() const { return readFile(dir_ / "installer.out"); }

bool InstallerProcess::running() {
  if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) {
    ended_ = Clock::now();
    pid_ = -1;
  }
  return pid_ > 0;
}

bool InstallerProcess::waitForOutput(const std::string& text, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (output().find(text) != std::string::npos) return true;
    // The text may have been written between the read above and the program's end, so the output
    // is read once more.
    if (!running()) return output().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void InstallerProcess::signal(int number) const {
  // The guard matters: kill with pid -1 would signal every process the user may signal.
  if (pid_ > 0) ::kill(pid_, number);
}

InstallerOutcome InstallerProcess::wait(std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  // Skipped when running() has already collected the child; status_ and ended_ then hold its end.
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
  // A program ended by a signal, including the kill at the limit, gives -1.
  outcome.exitStatus = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  std::string out = output();
  outcome.out = qel::testing::reportOf(out);
  outcome.recap = qel::testing::recapOf(out);
  outcome.err = readFile(dir_ / "installer.err");
  outcome.seconds = std::chrono::duration<double>(ended_ - started_).count();
  outcome.sshInvocations = countLines(readFile(dir_ / "ssh-invocations"));
  // Checks the full text, not outcome.out, which stops before the recap.
  bed_.secrets().check("the installer's standard output", out);
  bed_.secrets().check("the installer's standard error", outcome.err);
  return outcome;
}

InstallerOutcome runInstaller(const Testbed& bed, std::vector<std::string> options) {
  InstallerProcess process(bed, std::move(options));
  return process.wait();
}

}  // namespace qel::e2e
