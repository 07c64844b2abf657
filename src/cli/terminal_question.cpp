#include "cli/terminal_question.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "util/strings.h"

namespace qel::cli {
namespace {

// How often a wait for the answer looks at the run's stop: the signal watcher cannot interrupt a
// read of another thread.
constexpr int kStopPollMilliseconds = 100;

// The next line of standard input without its line break; none at the end of the input or a stop.
std::optional<std::string> readLine(const std::stop_token& stop) {
  std::string line;
  while (!stop.stop_requested()) {
    pollfd input{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    int ready = ::poll(&input, 1, kStopPollMilliseconds);
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;
    char byte = 0;
    ssize_t count = ::read(STDIN_FILENO, &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return std::nullopt;
    if (byte == '\n') return line;
    line += byte;
  }
  return std::nullopt;
}

// Turns the terminal's echo off while it lives.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    restore_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (restore_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool restore_ = false;
};

}  // namespace

bool canAskAtTerminal() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1; }

bool askAtTerminal(std::stop_token stop, const std::string& question) {
  std::cerr << question << std::flush;
  std::optional<std::string> answer = readLine(stop);
  if (!answer) {
    std::cerr << "\n";
    return false;
  }
  std::string word = toLower(trimSpace(*answer));
  return word == "y" || word == "yes";
}

std::optional<std::string> askSecretAtTerminal(std::stop_token stop, const std::string& question) {
  std::cerr << question << std::flush;
  std::optional<std::string> secret;
  {
    EchoOff quiet;
    secret = readLine(stop);
  }
  if (!secret) std::cerr << "\n";
  return secret;
}

}  // namespace qel::cli
