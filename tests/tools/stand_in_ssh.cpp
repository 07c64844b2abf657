// A stand-in for the ssh client, so that a dry run measures or exercises the installer itself. It
// answers the three fact questions like a Debian 12 host named after the destination, and "no"
// (status 1: no such file) to every other remote command.
//
// STAND_IN_DELAY_MS makes every answer wait that long first, as a network round trip would. When
// STAND_IN_LOG names a file, it appends the CPU time it used itself, in microseconds, so that the
// caller can take it off the installer's total.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

void account() {
  const char* log = std::getenv("STAND_IN_LOG");
  if (log == nullptr) return;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  long micros = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L +
                usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  char line[32];
  int length = std::snprintf(line, sizeof line, "%ld\n", micros);
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, line, static_cast<size_t>(length)) != length) std::perror("stand-in log");
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const char* command = argc > 1 ? argv[argc - 1] : "";
  const char* destination = argc > 2 ? argv[argc - 2] : "host";
  if (const char* at = std::strrchr(destination, '@')) destination = at + 1;

  delay();
  int status = 1;
  if (std::strcmp(command, "'cat' '/etc/os-release'") == 0) {
    std::fputs(kOsRelease, stdout);
    status = 0;
  } else if (std::strcmp(command, "'hostname'") == 0) {
    std::printf("%s.bench.test\n", destination);
    status = 0;
  } else if (std::strcmp(command, "'hostname' '-s'") == 0) {
    std::printf("%s\n", destination);
    status = 0;
  }
  std::fflush(stdout);
  account();
  return status;
}
