#include "exec/local_executor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "util/cancel.h"
#include "util/file_descriptor.h"
#include "util/format.h"
#include "util/system_error.h"

namespace qel::exec {
namespace {

// Bytes moved per read or write: large enough for megabytes to flow in few wake-ups, small enough to
// keep the other streams served while one of them is busy.
constexpr std::size_t kChunkSize = 64 * 1024;

Outcome describe(const std::vector<std::string>& args, std::ostream* out) {
  std::string line = fmt::format("[dry-run] {}\n", formatList(args));
  if (out != nullptr) *out << line << std::flush;
  return {Result{std::move(line), "", 0}, Error()};
}

Error startError(const Command& command, int errnum) {
  std::string context = fmt::format("start {}", quote(command.args.front()));
  if (!command.dir.empty()) context += fmt::format(" in {}", quote(command.dir));
  return systemError(context, errnum);
}

// The installer's environment with the command's entries replacing or adding to it; an inherited
// name that the command sets is dropped, so the child sees exactly one entry per name.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (!overrides.contains(std::string(text.substr(0, text.find('='))))) entries.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  list.reserve(texts.size() + 1);
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
};

// Both ends close on exec: the child gets its ends through dup2, which clears that flag, and no other
// program started meanwhile inherits them.
Expected<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(systemError("create pipe", errno));
  return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

Error makeNonBlocking(const FileDescriptor& fd) {
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return systemError("set pipe non-blocking", errno);
  }
  return {};
}

// The spawn settings: the standard streams, the working directory, a process group of its own, and
// a clean signal state. The installer blocks SIGINT and SIGTERM in every thread and a signal mask
// survives exec, so the child's mask is emptied and every disposition reset to the default.
class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // Returns an errno value, 0 on success.
  int prepare(const Command& command, const std::optional<Pipe>& input, const Pipe& output,
              const Pipe& errors) {
    int rc = input ? posix_spawn_file_actions_adddup2(&actions_, input->read.get(), STDIN_FILENO)
                   : posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null",
                                                      O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, output.write.get(), STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions_, errors.write.get(), STDERR_FILENO);
    if (rc == 0 && !command.dir.empty()) {
      rc = posix_spawn_file_actions_addchdir_np(&actions_, command.dir.c_str());
    }

    sigset_t mask;
    sigemptyset(&mask);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes_, &mask);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes_, &defaults);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attributes_, 0);
    if (rc == 0) {
      rc = posix_spawnattr_setflags(&attributes_,
                                    POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
    return rc;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Keeps SIGPIPE blocked in this thread while the child's input is written. A child that stops
// reading early makes the write fail with EPIPE, which is handled; the SIGPIPE raised with it is
// taken off the thread's pending set instead of killing the installer. This touches neither the
// process-wide disposition nor other threads.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeBlock() {
    if (!wasPending_) {
      const timespec immediately{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &immediately) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool wasPending_ = false;
};

// The parent's ends of the child's three standard streams, and the data still to be fed in.
struct Exchange {
  FileDescriptor output;
  FileDescriptor errors;
  FileDescriptor input;
  std::string_view pending;
};

// Reads once from a readable stream; the stream is closed at end of file.
Error readSome(FileDescriptor& fd, std::string& sink, std::span<char> buffer) {
  ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
  if (count > 0) {
    sink.append(buffer.data(), static_cast<std::size_t>(count));
  } else if (count == 0) {
    fd.reset();
  } else if (errno != EAGAIN && errno != EINTR) {
    int errnum = errno;
    fd.reset();
    return systemError("read output", errnum);
  }
  return {};
}

// Writes the next chunk of input; the stream is closed when everything is written. A child that
// closed its input early (EPIPE) simply does not get the rest.
Error writeSome(Exchange& exchange) {
  ssize_t count = ::write(exchange.input.get(), exchange.pending.data(),
                          std::min(exchange.pending.size(), kChunkSize));
  if (count >= 0) {
    exchange.pending.remove_prefix(static_cast<std::size_t>(count));
    if (exchange.pending.empty()) exchange.input.reset();
  } else if (errno == EPIPE) {
    exchange.input.reset();
  } else if (errno != EAGAIN && errno != EINTR) {
    int errnum = errno;
    exchange.input.reset();
    return systemError("write input", errnum);
  }
  return {};
}

enum class Ending { kFinished, kCancelled };

// One poll loop over the child's output, errors, input and the cancellation signal. It runs until
// both output streams are at end of file and all input is delivered, or until cancellation. Input
// is fed as the child takes it, so a child that writes much before it reads never blocks the run.
Expected<Ending> exchangeData(Exchange& exchange, const FileDescriptor& cancel, Result& result) {
  std::vector<char> buffer(kChunkSize);
  if (exchange.pending.empty()) exchange.input.reset();
  while (exchange.output.valid() || exchange.errors.valid() || exchange.input.valid()) {
    std::array<pollfd, 4> fds{};
    std::size_t count = 0;
    fds[count++] = {cancel.get(), POLLIN, 0};
    auto watch = [&](const FileDescriptor& fd, short events) {
      if (!fd.valid()) return -1;
      fds[count] = {fd.get(), events, 0};
      return static_cast<int>(count++);
    };
    int output = watch(exchange.output, POLLIN);
    int errors = watch(exchange.errors, POLLIN);
    int input = watch(exchange.input, POLLOUT);

    if (::poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("poll", errno));
    }
    if (fds[0].revents != 0) return Ending::kCancelled;

    Error error;
    if (output >= 0 && fds[output].revents != 0) {
      error = readSome(exchange.output, result.standardOutput, buffer);
    }
    if (!error && errors >= 0 && fds[errors].revents != 0) {
      error = readSome(exchange.errors, result.standardError, buffer);
    }
    if (!error && input >= 0 && fds[input].revents != 0) error = writeSome(exchange);
    if (error) return fail(error);
  }
  return Ending::kFinished;
}

// Whatever a killed child's streams still hold, without waiting for end of file: a descendant that
// left the child's process group may keep them open.
void collectRest(Exchange& exchange, Result& result) {
  std::vector<char> buffer(kChunkSize);
  for (auto [fd, sink] : {std::pair{&exchange.output, &result.standardOutput},
                          std::pair{&exchange.errors, &result.standardError}}) {
    while (fd->valid()) {
      std::size_t before = sink->size();
      if (readSome(*fd, *sink, buffer) || sink->size() == before) break;
    }
  }
}

Expected<int> waitFor(pid_t pid, const Command& command) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return fail(systemError(fmt::format("wait for {}", quote(command.args.front())), errno));
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Outcome runChild(std::stop_token stop, const Command& command) {
  Outcome outcome{Result{"", "", -1}, Error()};
  auto failed = [&outcome](Error error) {
    outcome.error = std::move(error);
    return std::move(outcome);
  };

  Expected<Pipe> output = makePipe();
  if (!output) return failed(output.error());
  Expected<Pipe> errors = makePipe();
  if (!errors) return failed(errors.error());
  std::optional<Pipe> input;
  if (command.standardInput) {
    Expected<Pipe> pipe = makePipe();
    if (!pipe) return failed(pipe.error());
    input = std::move(*pipe);
  }
  FileDescriptor cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!cancel.valid()) return failed(systemError("create eventfd", errno));
  std::stop_callback onStop(stop, [fd = cancel.get()] { ::eventfd_write(fd, 1); });

  SpawnSettings settings;
  if (int rc = settings.prepare(command, input, *output, *errors); rc != 0) {
    return failed(startError(command, rc));
  }
  std::vector<std::string> args = command.args;
  std::vector<std::string> environment = childEnvironment(command.env);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(environment);
  pid_t pid = 0;
  if (int rc = ::posix_spawnp(&pid, argv.front(), settings.actions(), settings.attributes(),
                              argv.data(), envp.data());
      rc != 0) {
    return failed(startError(command, rc));
  }

  Exchange exchange{std::move(output->read), std::move(errors->read),
                    input ? std::move(input->write) : FileDescriptor(),
                    command.standardInput ? std::string_view(*command.standardInput)
                                          : std::string_view()};
  output->write.reset();
  errors->write.reset();
  input.reset();

  Expected<Ending> ending = [&]() -> Expected<Ending> {
    for (const FileDescriptor* fd : {&exchange.output, &exchange.errors, &exchange.input}) {
      if (fd->valid()) {
        if (Error error = makeNonBlocking(*fd)) return fail(error);
      }
    }
    SigpipeBlock sigpipe;
    return exchangeData(exchange, cancel, outcome.result);
  }();

  bool finished = ending && *ending == Ending::kFinished;
  if (!finished) {
    ::kill(-pid, SIGKILL);
    exchange.input.reset();
  }
  Expected<int> status = waitFor(pid, command);
  if (!finished) collectRest(exchange, outcome.result);
  if (!ending) return failed(ending.error());
  if (!status) return failed(status.error());
  outcome.result.exitCode = finished ? *status : -1;
  return outcome;
}

}  // namespace

Outcome LocalExecutor::run(std::stop_token stop, const Command& command) {
  if (command.args.empty()) return {Result{}, Error("empty command")};
  if (dryRun && !command.query) return describe(command.args, out);
  if (stop.stop_requested()) return {Result{"", "", -1}, kCancelled};
  return runChild(std::move(stop), command);
}

}  // namespace qel::exec
