// A stand-in for the ssh client that answers at once, so that a dry run measures the installer
// itself. It answers the three fact questions like a Debian 12 host named after the destination,
// and "no" (status 1: no such file) to every other remote command. When STAND_IN_LOG names a file,
// it appends the CPU time it used itself, in microseconds, so that the caller can take it off the
// installer's total.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

static const char kOsRelease[] =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
    "NAME=\"Debian GNU/Linux\"\n"
    "VERSION_ID=\"12\"\n"
    "VERSION=\"12 (bookworm)\"\n"
    "VERSION_CODENAME=bookworm\n"
    "ID=debian\n";

static void account(void) {
  const char* log = getenv("STAND_IN_LOG");
  if (log == NULL) return;
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  long micros = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L +
                usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  char line[32];
  int length = snprintf(line, sizeof line, "%ld\n", micros);
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, line, (size_t)length) != length) perror("stand-in log");
  close(fd);
}

int main(int argc, char** argv) {
  const char* command = argc > 1 ? argv[argc - 1] : "";
  const char* destination = argc > 2 ? argv[argc - 2] : "host";
  const char* at = strrchr(destination, '@');
  if (at != NULL) destination = at + 1;

  int status = 1;
  if (strcmp(command, "'cat' '/etc/os-release'") == 0) {
    fputs(kOsRelease, stdout);
    status = 0;
  } else if (strcmp(command, "'hostname'") == 0) {
    printf("%s.bench.test\n", destination);
    status = 0;
  } else if (strcmp(command, "'hostname' '-s'") == 0) {
    printf("%s\n", destination);
    status = 0;
  }
  fflush(stdout);
  account();
  return status;
}
