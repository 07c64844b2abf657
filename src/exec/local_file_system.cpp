/*
 * Reads, writes and checks files and creates directories with direct POSIX calls. writeFile first
 * has mkdirAll create the directories, which works through the missing ancestors with the help of
 * parentOf. Failures go through pathError with the operation, the path and errno, but a missing
 * file on reading is kFileNotFound, so that callers can tell it apart.
 */
#include "exec/local_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "exec/file_descriptor.h"
#include "util/path.h"
#include "util/system_error.h"

namespace qel::exec {
namespace {

constexpr FileMode kPermissionBits = 0777;
constexpr FileMode kDirectoryMode = 0755;

Error pathError(std::string_view operation, const std::string& path, int errnum) {
  std::string context(operation);
  context += ' ';
  context += path;
  return systemError(context, errnum);
}

// The path without its last element, ignoring trailing slashes; empty when there is no parent to
// create first.
std::string parentOf(const std::string& path) {
  // The loops drop trailing slashes, then the last element, then the slashes before it except a
  // leading one: "/a/b/" gives "/a", "/a" gives "/", and both "a" and "/" give the empty text.
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  while (end > 0 && path[end - 1] != '/') --end;
  while (end > 1 && path[end - 1] == '/') --end;
  return path.substr(0, end);
}

}  // namespace

Expected<std::string> LocalFileSystem::readFile(std::stop_token, const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return fail(kFileNotFound);
    return fail(pathError("open", path, errno));
  }
  std::string content;
  struct stat status {};
  // The size is only a hint that saves regrowth. The loop below reads until read returns 0, so the
  // content does not depend on it.
  if (::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode)) {
    content.reserve(static_cast<std::size_t>(status.st_size));
  }
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count > 0) {
      content.append(buffer.data(), static_cast<std::size_t>(count));
    } else if (count == 0) {
      return content;
    } else if (errno != EINTR) {
      return fail(pathError("read", path, errno));
    }
  }
}

Error LocalFileSystem::writeFile(std::stop_token stop, const std::string& path,
                                 std::string_view data, FileMode mode) {
  if (Error error = mkdirAll(stop, path::dir(path), kDirectoryMode)) return error;
  // The mode, less the umask, applies only when open creates the file; an existing file is emptied
  // and keeps its permissions.
  FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & kPermissionBits));
  if (!fd.valid()) return pathError("open", path, errno);
  // write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the other
  // 6.
  while (!data.empty()) {
    ssize_t count = ::write(fd.get(), data.data(), data.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(count));
  }
  // close can report a write error that the writes did not show, so its result counts too.
  if (fd.close() != 0) return pathError("close", path, errno);
  return {};
}

Error LocalFileSystem::mkdirAll(std::stop_token stop, const std::string& path, FileMode mode) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    return S_ISDIR(status.st_mode) ? Error() : pathError("mkdir", path, ENOTDIR);
  }
  // Climbs to the nearest existing ancestor and creates on the way back: with only /a present,
  // /a/b/c makes /a/b first.
  if (std::string parent = parentOf(path); !parent.empty()) {
    if (Error error = mkdirAll(stop, parent, mode)) return error;
  }
  if (::mkdir(path.c_str(), mode & kPermissionBits) != 0) {
    // Saved at once, because lstat may overwrite errno.
    int errnum = errno;
    // Created meanwhile, or a path like "a/." whose directory the parent step already made.
    if (::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return {};
    return pathError("mkdir", path, errnum);
  }
  return {};
}

Expected<bool> LocalFileSystem::exists(std::stop_token, const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return true;
  // stat follows symbolic links, so a dangling one counts as absent.
  if (errno == ENOENT) return false;
  return fail(pathError("stat", path, errno));
}

}  // namespace qel::exec
