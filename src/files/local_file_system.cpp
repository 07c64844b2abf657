#include "files/local_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "util/file_descriptor.h"
#include "util/path.h"
#include "util/system_error.h"
#include "util/write_all.h"

namespace qel::files {
namespace {

constexpr FileMode kPermissionBits = 0777;
// The permission bits with set-user-ID, set-group-ID and sticky: what a replaced file keeps.
constexpr FileMode kModeBits = 07777;
constexpr FileMode kDirectoryMode = 0755;
constexpr FileMode kPrivateMode = 0600;
// The kernel's own limit on symbolic links followed while resolving one path.
constexpr int kMaxSymlinkHops = 40;
constexpr int kMaxTemporaryNameAttempts = 100;

Error pathError(std::string_view operation, const std::string& path, int errnum) {
  std::string context(operation);
  context += ' ';
  context += path;
  return systemError(context, errnum);
}

// The path without its last element, ignoring trailing slashes; empty when there is no parent to
// create first.
std::string parentOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  while (end > 0 && path[end - 1] != '/') --end;
  while (end > 1 && path[end - 1] == '/') --end;
  return path.substr(0, end);
}

// Everything up to and including the last slash, unchanged, so that the kernel still resolves any
// symbolic link among the directories ("a/b/" for "a/b/c", "" for "c").
std::string_view directoryPrefix(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// The file that opening path for writing would reach: symbolic links as the last element are
// followed, a dangling one to the file it names, so that replacing the file leaves the link a link.
Expected<std::string> finalTarget(const std::string& path) {
  std::string current = path;
  std::vector<char> buffer(PATH_MAX);
  for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0) {
      if (errno == ENOENT) return current;
      return fail(pathError("lstat", path, errno));
    }
    if (!S_ISLNK(status.st_mode)) return current;
    ssize_t length = ::readlink(current.c_str(), buffer.data(), buffer.size());
    if (length < 0) return fail(pathError("readlink", path, errno));
    if (static_cast<std::size_t>(length) == buffer.size()) {
      return fail(pathError("readlink", path, ENAMETOOLONG));
    }
    std::string link(buffer.data(), static_cast<std::size_t>(length));
    current = link.starts_with('/') ? link : std::string(directoryPrefix(current)) + link;
  }
  return fail(pathError("open", path, ELOOP));
}

// A new file beside the one it is to replace, named ".<name>.qel-XXXXXX" so that it never passes
// for a configuration file; it is removed again unless it was renamed into place.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Created with mode like any new file, so the umask and a default ACL apply; false with errno
  // set on failure.
  bool create(const std::string& target, FileMode mode) {
    static constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    std::string_view directory = directoryPrefix(target);
    std::string prefix = fmt::format("{}.{}.qel-", directory, target.substr(directory.size()));
    for (int attempt = 0; attempt < kMaxTemporaryNameAttempts; ++attempt) {
      std::string candidate = prefix;
      for (int i = 0; i < 6; ++i) candidate += kLetters[pick(device)];
      int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) {
        fd_.reset(fd);
        path_ = std::move(candidate);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int fd() const { return fd_.get(); }
  int close() { return fd_.close(); }

  // Atomically puts the file in target's place; false with errno set on failure.
  bool renameTo(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  std::string path_;
  FileDescriptor fd_;
};

}  // namespace

Expected<std::string> LocalFileSystem::readFile(std::stop_token, const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return fail(kFileNotFound);
    return fail(pathError("open", path, errno));
  }
  std::string content;
  struct stat status {};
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
  if (path.ends_with('/')) return pathError("open", path, EISDIR);
  Expected<std::string> target = finalTarget(path);
  if (!target) return target.error();

  struct stat old {};
  const bool replacing = ::stat(target->c_str(), &old) == 0;
  if (!replacing && errno != ENOENT) return pathError("stat", path, errno);
  if (replacing && !S_ISREG(old.st_mode)) return Error("write " + path + ": not a regular file");

  // A replacement stays private until it has the old file's bits, so that it is never readable by
  // more users than the file it replaces.
  TemporaryFile temporary;
  if (!temporary.create(*target, replacing ? kPrivateMode : mode & kPermissionBits)) {
    return pathError("create temporary file for", path, errno);
  }
  int fd = temporary.fd();
  if (int errnum = writeAll(fd, data); errnum != 0) return pathError("write", path, errnum);
  if (replacing) {
    // chown may clear the set-user-ID and set-group-ID bits, so the old bits are set after it.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) return pathError("chown", path, errno);
    if (::fchmod(fd, old.st_mode & kModeBits) != 0) return pathError("chmod", path, errno);
  }
  if (::fsync(fd) != 0) return pathError("fsync", path, errno);
  if (temporary.close() != 0) return pathError("close", path, errno);
  if (!temporary.renameTo(*target)) return pathError("rename", path, errno);
  return {};
}

Error LocalFileSystem::mkdirAll(std::stop_token stop, const std::string& path, FileMode mode) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    return S_ISDIR(status.st_mode) ? Error() : pathError("mkdir", path, ENOTDIR);
  }
  if (std::string parent = parentOf(path); !parent.empty()) {
    if (Error error = mkdirAll(stop, parent, mode)) return error;
  }
  if (::mkdir(path.c_str(), mode & kPermissionBits) != 0) {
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
  if (errno == ENOENT) return false;
  return fail(pathError("stat", path, errno));
}

std::shared_ptr<FileSystem> fileSystemOrLocal(const std::shared_ptr<FileSystem>& fs) {
  return fs ? fs : std::make_shared<LocalFileSystem>();
}

}  // namespace qel::files
