#include "exec/local_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "exec/process_spawn.h"
#include "util/format.h"
#include "util/system_error.h"

namespace qel::exec {
namespace {

// Bytes moved per read or write: large enough for megabytes to flow in few wake-ups, small enough
// to keep the other streams served while one of them is busy.
constexpr std::size_t kChunkSize = 64 * 1024;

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
    if (!overrides.contains(std::string(text.substr(0, text.find('=')))))
      entries.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
};

// Both ends close on exec: the child gets its ends through dup2, which clears that flag, and no
// other program started meanwhile inherits them.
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

// Reads once from a readable stream and passes the bytes on; the stream is closed at end of file.
template <typename Sink>
Error readSome(FileDescriptor& fd, std::span<char> buffer, Sink sink) {
  ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
  if (count > 0) {
    sink(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
  } else if (count == 0) {
    fd.reset();
  } else if (errno != EAGAIN && errno != EINTR) {
    int errnum = errno;
    fd.reset();
    return systemError("read output", errnum);
  }
  return {};
}

// Writes the next chunk of pending input. A child that closed its input early (EPIPE) simply does
// not get the rest.
Error writeSome(FileDescriptor& input, std::string_view& pending) {
  ssize_t count = ::write(input.get(), pending.data(), std::min(pending.size(), kChunkSize));
  if (count >= 0) {
    pending.remove_prefix(static_cast<std::size_t>(count));
  } else if (errno == EPIPE) {
    input.reset();
    pending = {};
  } else if (errno != EAGAIN && errno != EINTR) {
    int errnum = errno;
    input.reset();
    return systemError("write input", errnum);
  }
  return {};
}

// The child's standard input: a pipe, or the null device.
Expected<std::optional<Pipe>> inputFor(bool inputPipe) {
  if (!inputPipe) return std::optional<Pipe>();
  Expected<Pipe> pipe = makePipe();
  if (!pipe) return fail(pipe.error());
  return std::optional<Pipe>(std::move(*pipe));
}

}  // namespace

Expected<std::unique_ptr<LocalProcess>> LocalProcess::start(const Command& command,
                                                            bool inputPipe) {
  Expected<Pipe> output = makePipe();
  if (!output) return fail(output.error());
  Expected<Pipe> errors = makePipe();
  if (!errors) return fail(errors.error());
  Expected<std::optional<Pipe>> input = inputFor(inputPipe);
  if (!input) return fail(input.error());

  SpawnPlan plan{.args = command.args,
                 .environment = childEnvironment(command.env),
                 .dir = command.dir,
                 .input = *input ? (*input)->read.get() : -1,
                 .output = output->write.get(),
                 .errors = errors->write.get()};
  pid_t pid = 0;
  if (int rc = spawnProgram(plan, pid); rc != 0) return fail(startError(command, rc));
  std::unique_ptr<LocalProcess> process(new LocalProcess(
      pid, command.args.front(), *input ? std::move((*input)->write) : FileDescriptor(),
      std::move(output->read), std::move(errors->read)));
  for (const FileDescriptor* fd : {&process->input_, &process->output_, &process->errors_}) {
    if (fd->valid()) {
      if (Error error = makeNonBlocking(*fd)) return fail(error);
    }
  }
  return process;
}

LocalProcess::LocalProcess(pid_t pid, std::string program, FileDescriptor input,
                           FileDescriptor output, FileDescriptor errors)
    : pid_(pid),
      program_(std::move(program)),
      input_(std::move(input)),
      output_(std::move(output)),
      errors_(std::move(errors)) {}

LocalProcess::~LocalProcess() {
  if (reaped_) return;
  kill();
  static_cast<void>(wait());
}

Expected<LocalProcess::Ending> LocalProcess::exchange(std::stop_token stop, std::string_view input,
                                                      Reader& reader, bool closeInput) {
  FileDescriptor cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!cancel.valid()) return fail(systemError("create eventfd", errno));
  std::stop_callback onStop(stop, [fd = cancel.get()] { ::eventfd_write(fd, 1); });
  if (!input_.valid()) input = {};
  SigpipeBlock sigpipe;
  // Filled by read before it is looked at: zeroing it would cost more than most commands' output.
  std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
  std::span<char> buffer(chunk.get(), kChunkSize);
  auto toOutput = [&reader](std::string_view bytes) { reader.output(bytes); };
  auto toErrors = [&reader](std::string_view bytes) { reader.errors(bytes); };

  while (true) {
    if (input.empty() && closeInput) input_.reset();
    if (reader.done()) return Ending::kDone;
    if (!output_.valid() && !errors_.valid() && input.empty()) return Ending::kStreamsClosed;

    std::array<pollfd, 4> fds{};
    std::size_t count = 0;
    fds[count++] = {cancel.get(), POLLIN, 0};
    auto watch = [&](const FileDescriptor& fd, bool wanted, short events) {
      if (!fd.valid() || !wanted) return -1;
      fds[count] = {fd.get(), events, 0};
      return static_cast<int>(count++);
    };
    int outputAt = watch(output_, true, POLLIN);
    int errorsAt = watch(errors_, true, POLLIN);
    int inputAt = watch(input_, !input.empty(), POLLOUT);

    if (::poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("poll", errno));
    }
    if (fds[0].revents != 0) return Ending::kCancelled;

    Error error;
    if (outputAt >= 0 && fds[outputAt].revents != 0) error = readSome(output_, buffer, toOutput);
    if (!error && errorsAt >= 0 && fds[errorsAt].revents != 0) {
      error = readSome(errors_, buffer, toErrors);
    }
    if (!error && inputAt >= 0 && fds[inputAt].revents != 0) error = writeSome(input_, input);
    if (error) return fail(error);
  }
}

void LocalProcess::collectRest(Reader& reader) {
  std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
  std::span<char> buffer(chunk.get(), kChunkSize);
  auto drain = [&](FileDescriptor& fd, auto sink) {
    bool more = true;
    auto counted = [&](std::string_view bytes) {
      more = true;
      sink(bytes);
    };
    while (fd.valid() && more) {
      more = false;
      if (readSome(fd, buffer, counted)) break;
    }
  };
  drain(output_, [&reader](std::string_view bytes) { reader.output(bytes); });
  drain(errors_, [&reader](std::string_view bytes) { reader.errors(bytes); });
}

void LocalProcess::kill() {
  if (!reaped_) ::kill(-pid_, SIGKILL);
  input_.reset();
}

Expected<int> LocalProcess::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      // Not a child to wait for any more: its process group is not ours to kill either.
      reaped_ = true;
      return fail(systemError(fmt::format("wait for {}", quote(program_)), errno));
    }
  }
  reaped_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qel::exec
