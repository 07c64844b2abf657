#include "run/host_keys/known_hosts_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "files/local_file_system.h"
#include "util/base64.h"
#include "util/file_descriptor.h"
#include "util/hmac_sha1.h"
#include "util/path.h"
#include "util/system_error.h"
#include "util/write_all.h"

namespace qel::run {
namespace {

// As long as the SHA-1 digest, as ssh makes it.
constexpr std::size_t kSaltLength = 20;

std::string freshSalt() {
  std::random_device device;
  std::uniform_int_distribution<int> byte(0, 255);
  std::string salt;
  for (std::size_t i = 0; i < kSaltLength; ++i) salt += static_cast<char>(byte(device));
  return salt;
}

// Whether the file's last byte is a line break, or the file is empty.
Expected<bool> endsWithLineBreak(int fd, const std::string& path) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail(systemError("stat " + path, errno));
  if (status.st_size == 0) return true;
  char last = 0;
  if (::pread(fd, &last, 1, status.st_size - 1) != 1) {
    return fail(systemError("read " + path, errno));
  }
  return last == '\n';
}

}  // namespace

std::string knownHostsLine(std::string_view name, const HostKey& key, bool hashed) {
  std::string host = hashed ? detail::hashedHostName(name, freshSalt()) : std::string(name);
  return host + " " + key.type + " " + key.blob;
}

Error appendKnownHosts(const std::string& path, const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  if (Error error = files::LocalFileSystem().mkdirAll({}, path::dir(path), 0700)) return error;
  FileDescriptor file(
      ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
  if (!file.valid()) return systemError("open " + path, errno);
  Expected<bool> ended = endsWithLineBreak(file.get(), path);
  if (!ended) return ended.error();
  if (!*ended) {
    if (int errnum = writeAll(file.get(), "\n"); errnum != 0) {
      return systemError("write " + path, errnum);
    }
  }
  for (const std::string& line : lines) {
    if (int errnum = writeAll(file.get(), line + "\n"); errnum != 0) {
      return systemError("write " + path, errnum);
    }
  }
  if (file.close() != 0) return systemError("close " + path, errno);
  return {};
}

namespace detail {

std::string hashedHostName(std::string_view name, std::string_view salt) {
  return "|1|" + encodeBase64(salt) + "|" + encodeBase64(hmacSha1(salt, name));
}

}  // namespace detail

}  // namespace qel::run
