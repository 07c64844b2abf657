/*
 * Shrinks data by what each write took until none is left, so empty input returns 0 without a
 * write.
 */
#include "util/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace qel {

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    // Retrying here could loop forever.
    if (written == 0) return EIO;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace qel
