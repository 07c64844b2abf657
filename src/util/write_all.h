#pragma once

#include <string_view>

namespace qel {

// Writes all of data to fd, in as many writes as it takes (one, for a regular file or a pipe that
// has room), going on after an interrupted one. 0 when all of it was written, else the errno of
// the write that failed; EIO for a write that took nothing.
int writeAll(int fd, std::string_view data);

}  // namespace qel
