#include "run/host_keys/known_hosts_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "util/base64.h"
#include "util/file_descriptor.h"
#include "util/hmac_sha1.h"
#include "util/system_error.h"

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

// Creates the missing directories above path, each 0700.
Error makeDirectoriesAbove(const std::string& path) {
  std::vector<std::filesystem::path> missing;
  std::error_code failed;
  for (std::filesystem::path dir = std::filesystem::path(path).parent_path();
       !dir.empty() && !std::filesystem::exists(dir, failed); dir = dir.parent_path()) {
    missing.push_back(dir);
    if (dir == dir.parent_path()) break;
  }
  for (auto dir = missing.rbegin(); dir != missing.rend(); ++dir) {
    if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) {
      return systemError("mkdir " + dir->string(), errno);
    }
  }
  return {};
}

// Writes all of text with as few writes as the file takes: one, on any local file system.
Error writeAll(int fd, std::string_view text, const std::string& path) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return systemError("write " + path, errno);
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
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
  if (Error error = makeDirectoriesAbove(path)) return error;
  FileDescriptor file(
      ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
  if (!file.valid()) return systemError("open " + path, errno);
  Expected<bool> ended = endsWithLineBreak(file.get(), path);
  if (!ended) return ended.error();
  if (!*ended) {
    if (Error error = writeAll(file.get(), "\n", path)) return error;
  }
  for (const std::string& line : lines) {
    if (Error error = writeAll(file.get(), line + "\n", path)) return error;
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
