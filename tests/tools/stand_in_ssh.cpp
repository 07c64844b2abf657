// A stand-in for the ssh client, so that a dry run measures or exercises the installer itself. It
// answers the three fact questions like a Debian 12 host named after the destination, and "no"
// (status 1: no such file) to every other remote command. Asked to start the installer's session
// shell, it speaks the session's protocol itself and answers each command of the session the same
// way.
//
// STAND_IN_DELAY_MS makes every answer wait that long first, as a network round trip would. When
// STAND_IN_LOG names a file, it appends a line per command answered with the CPU time it used for
// it, in microseconds, so that the caller can take it off the installer's total.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

const char kOsRelease[] =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
    "NAME=\"Debian GNU/Linux\"\n"
    "VERSION_ID=\"12\"\n"
    "VERSION=\"12 (bookworm)\"\n"
    "VERSION_CODENAME=bookworm\n"
    "ID=debian\n";

void delay() {
  const char* text = std::getenv("STAND_IN_DELAY_MS");
  long millis = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  if (millis <= 0) return;
  timespec pause{millis / 1000, (millis % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

long cpuMicros() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec +
         usage.ru_stime.tv_usec;
}

// Logs the CPU time used since the last command answered.
void account() {
  static long accounted = 0;
  const char* log = std::getenv("STAND_IN_LOG");
  if (log == nullptr) return;
  const long now = cpuMicros();
  char line[32];
  int length = std::snprintf(line, sizeof line, "%ld\n", now - accounted);
  accounted = now;
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, line, static_cast<size_t>(length)) != length) std::perror("stand-in log");
  close(fd);
}

// The answer to one remote command: its standard output and exit status.
int answer(const std::string& command, const char* destination, std::string& output) {
  if (command == "'cat' '/etc/os-release'") {
    output = kOsRelease;
    return 0;
  }
  if (command == "'hostname'") {
    output = std::string(destination) + ".bench.test\n";
    return 0;
  }
  if (command == "'hostname' '-s'") {
    output = std::string(destination) + "\n";
    return 0;
  }
  return 1;
}

bool readLine(std::string& line) {
  line.clear();
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
    if (c == '\n') return true;
    line += static_cast<char>(c);
  }
  return false;
}

// The session: frames of a marker, the input's length or "-", the number of lines of the command
// line, the command line and the input; each answered on both streams behind the marker.
int session(const char* destination) {
  delay();
  std::fputs("qel-session-ready\n", stdout);
  std::fflush(stdout);
  std::string marker, length, lines, command, line;
  while (readLine(marker) && readLine(length) && readLine(lines) && readLine(command)) {
    for (long left = std::strtol(lines.c_str(), nullptr, 10); left > 1 && readLine(line); --left) {
      command += "\n" + line;
    }
    for (long left = length == "-" ? 0 : std::strtol(length.c_str(), nullptr, 10); left > 0;
         --left) {
      if (std::getchar() == EOF) return 0;
    }
    delay();
    std::string output;
    const int status = answer(command, destination, output);
    std::fprintf(stderr, "%s %d\n\n%s\n", marker.c_str(), static_cast<int>(getpid()),
                 marker.c_str());
    std::fflush(stderr);
    std::fprintf(stdout, "%s\n%s %d\n", output.c_str(), marker.c_str(), status);
    std::fflush(stdout);
    account();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* command = argc > 1 ? argv[argc - 1] : "";
  const char* destination = argc > 2 ? argv[argc - 2] : "host";
  if (const char* at = std::strrchr(destination, '@')) destination = at + 1;
  if (std::strncmp(command, "exec /bin/sh -c ", 16) == 0) return session(destination);

  delay();
  std::string output;
  const int status = answer(command, destination, output);
  std::fputs(output.c_str(), stdout);
  std::fflush(stdout);
  account();
  return status;
}
