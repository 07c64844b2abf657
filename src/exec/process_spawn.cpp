#include "exec/process_spawn.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "exec/open_files_limit.h"

namespace qel::exec {
namespace {

// The child runs on a stack of its own in the installer's memory until it calls exec, as the C
// library's own spawn does; it needs little of it.
constexpr std::size_t kChildStackSize = 256 * 1024;

// What the child needs, all of it prepared before it starts: between the start and exec it may
// only make system calls.
struct ChildStart {
  const SpawnPlan* plan;
  const char* path;
  char* const* argv;
  char* const* envp;
  std::optional<rlimit> openFiles;
  // Set by the child when it fails before its program runs.
  int errnum = 0;
};

// The program's path for exec: as given when it names a directory, otherwise the first executable
// file of that name on PATH. Sets errnum as exec would: EACCES when only files that cannot be run
// were found, ENOENT when none was.
std::optional<std::string> resolveProgram(const std::string& program, int& errnum) {
  if (program.empty()) {
    errnum = ENOENT;
    return std::nullopt;
  }
  if (program.find('/') != std::string::npos) return program;
  const char* variable = std::getenv("PATH");
  std::string_view path = variable != nullptr ? variable : "/bin:/usr/bin";
  errnum = ENOENT;
  while (true) {
    const std::size_t end = path.find(':');
    std::string_view dir = path.substr(0, end);
    std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      errnum = EACCES;
    }
    if (end == std::string_view::npos) return std::nullopt;
    path.remove_prefix(end + 1);
  }
}

// Makes from the child's descriptor to, and keeps it open across exec.
bool moveDescriptor(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

// The child, from its start to exec. The parent's thread waits meanwhile and every signal is
// blocked, so no handler of the installer runs in the child; each disposition is set back to the
// default before the mask is emptied.
__attribute__((no_sanitize("address", "undefined"))) int startInChild(void* data) {
  auto& start = *static_cast<ChildStart*>(data);
  const SpawnPlan& plan = *start.plan;
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &byDefault, nullptr);
  }
  int input = plan.input >= 0 ? plan.input : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  bool ready = ::setpgid(0, 0) == 0 && input >= 0 && moveDescriptor(input, STDIN_FILENO) &&
               moveDescriptor(plan.output, STDOUT_FILENO) &&
               moveDescriptor(plan.errors, STDERR_FILENO) &&
               (plan.dir.empty() || ::chdir(plan.dir.c_str()) == 0) &&
               (!start.openFiles || ::setrlimit(RLIMIT_NOFILE, &*start.openFiles) == 0);
  if (ready) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(start.path, start.argv, start.envp);
  }
  start.errnum = errno;
  ::_exit(127);
}

// exec takes the texts as char* but leaves them as they are.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> list;
  list.reserve(texts.size() + 1);
  for (const std::string& text : texts) list.push_back(const_cast<char*>(text.c_str()));
  list.push_back(nullptr);
  return list;
}

}  // namespace

int spawnProgram(const SpawnPlan& plan, pid_t& pid) {
  int errnum = 0;
  std::optional<std::string> path =
      resolveProgram(plan.args.empty() ? "" : plan.args.front(), errnum);
  if (!path) return errnum;
  std::vector<char*> argv = pointers(plan.args);
  std::vector<char*> envp = pointers(plan.environment);
  ChildStart start{.plan = &plan,
                   .path = path->c_str(),
                   .argv = argv.data(),
                   .envp = envp.data(),
                   .openFiles = childOpenFilesLimit()};

  void* stack = ::mmap(nullptr, kChildStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
  if (stack == MAP_FAILED) return errno;
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  // The calling thread resumes once the child has called exec or ended.
  pid_t child = ::clone(startInChild, static_cast<char*>(stack) + kChildStackSize,
                        CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int cloneErrnum = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::munmap(stack, kChildStackSize);
  if (child < 0) return cloneErrnum;
  if (start.errnum != 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return start.errnum;
  }
  pid = child;
  return 0;
}

}  // namespace qel::exec
