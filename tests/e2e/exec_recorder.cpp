#include "e2e/exec_recorder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include <re2/re2.h>

#include "support/program_run.h"

extern char** environ;

namespace qel::e2e {
namespace {

namespace fs = std::filesystem;
using qel::testing::readFile;
using namespace std::chrono_literals;

// The process of this machine that is the host's process inside, found through the PID namespace
// and the chain of PIDs each process has in the namespaces it lives in; 0 when there is none.
pid_t hostProcess(const std::string& pidNamespace, const std::string& innerPid) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code gone;
    if (fs::read_symlink(entry.path() / "ns" / "pid", gone).string() != pidNamespace) continue;
    std::string pids;
    if (!RE2::PartialMatch(readFile(entry.path() / "status"), R"((?m)^NSpid:\s*([\d\s]+)$)",
                           &pids)) {
      continue;
    }
    std::istringstream chain(pids);
    std::string last;
    for (std::string pid; chain >> pid;) last = pid;
    if (last == innerPid) return std::stoi(entry.path().filename().string());
  }
  return 0;
}

bool traced(pid_t pid) {
  std::string tracer;
  RE2::PartialMatch(readFile(fs::path("/proc") / std::to_string(pid) / "status"),
                    R"((?m)^TracerPid:\s*(\d+)$)", &tracer);
  return !tracer.empty() && tracer != "0";
}

// A string of strace's -xx form: every byte as \xNN.
std::string unescaped(std::string_view escaped) {
  std::string bytes;
  for (std::size_t at = 0; at + 4 <= escaped.size(); at += 4) {
    bytes += static_cast<char>(std::stoi(std::string(escaped.substr(at + 2, 2)), nullptr, 16));
  }
  return bytes;
}

}  // namespace

ExecRecorder::ExecRecorder(const Testbed& bed, const Host& host)
    : log_(bed.dir() / ("execs-" + host.name)) {
  const std::string innerPid = trimmed(
      bed.exec(host, "systemctl show --property MainPID --value ssh.service").standardOutput);
  const pid_t sshd = hostProcess(bed.pidNamespace(host), innerPid);
  if (sshd == 0) {
    problem_ = "the SSH server of " + host.name + " is not running";
    return;
  }
  const std::string pid = std::to_string(sshd);
  // Only execs that succeeded: a shell that looks a program up tries each PATH directory in turn,
  // and an attempt that fails starts no process that anyone could see.
  std::vector<std::string> words = {"strace", "-f", "--seccomp-bpf", "--successful-only"};
  words.insert(words.end(), {"-qq", "-xx", "-s", "1000000", "-e", "trace=execve"});
  words.insert(words.end(), {"-e", "signal=none", "-o", log_, "-p", pid});
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string errors = log_ + ".err";
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t tracer = -1;
  const int started = posix_spawnp(&tracer, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    problem_ = "strace cannot be started (scripts/install-deps installs it)";
    return;
  }
  tracer_ = tracer;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    if (traced(sshd)) return;
  }
  stop();
  problem_ = "strace did not attach to the SSH server of " + host.name + ": " + readFile(errors);
}

ExecRecorder::~ExecRecorder() { stop(); }

void ExecRecorder::stop() {
  if (tracer_ <= 0) return;
  // strace detaches from every process it follows and writes out its log.
  kill(tracer_, SIGINT);
  waitpid(tracer_, nullptr, 0);
  tracer_ = -1;
}

std::vector<std::vector<std::string>> ExecRecorder::finish() {
  stop();
  return execArguments(readFile(log_));
}

std::vector<std::vector<std::string>> execArguments(const std::string& log) {
  std::vector<std::vector<std::string>> lists;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::string list;
    if (!RE2::PartialMatch(line, R"(execve\("[^"]*", \[([^\]]*)\])", &list)) continue;
    // "...", "...": every second piece between quotes is an argument.
    std::vector<std::string> args;
    std::istringstream pieces(list);
    for (std::string piece; std::getline(pieces, piece, '"') && std::getline(pieces, piece, '"');) {
      args.push_back(unescaped(piece));
    }
    lists.push_back(std::move(args));
  }
  return lists;
}

}  // namespace qel::e2e
