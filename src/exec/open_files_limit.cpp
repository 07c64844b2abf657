#include "exec/open_files_limit.h"

namespace qel::exec {
namespace {

// Set once, by raiseOpenFilesLimit before the installer starts any thread; read by every start of
// a program after that.
std::optional<rlimit> startedWith;

}  // namespace

void raiseOpenFilesLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlimit original = limit;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) startedWith = original;
}

rlim_t openFilesLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return RLIM_INFINITY;
  return limit.rlim_cur;
}

std::optional<rlimit> childOpenFilesLimit() { return startedWith; }

}  // namespace qel::exec
