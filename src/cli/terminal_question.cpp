#include "cli/terminal_question.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "util/strings.h"

namespace qel::cli {
namespace {

// How often a wait for the answer looks at the run's stop: the signal watcher cannot interrupt a
// read of another thread.
constexpr int kStopPollMilliseconds = 100;

}  // namespace

bool canAskAtTerminal() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1; }

bool askAtTerminal(std::stop_token stop, const std::string& question) {
  std::cerr << question << std::flush;
  std::string answer;
  while (!stop.stop_requested()) {
    pollfd input{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
    int ready = ::poll(&input, 1, kStopPollMilliseconds);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    char byte = 0;
    ssize_t count = ::read(STDIN_FILENO, &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    if (byte == '\n') {
      std::string word = toLower(trimSpace(answer));
      return word == "y" || word == "yes";
    }
    answer += byte;
  }
  std::cerr << "\n";
  return false;
}

}  // namespace qel::cli
