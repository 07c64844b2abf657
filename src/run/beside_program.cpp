#include "run/beside_program.h"

#include <unistd.h>

#include <cerrno>

#include "util/path.h"
#include "util/system_error.h"

namespace qel::run {
namespace {

Expected<std::string> executablePath() {
  std::string path(256, '\0');
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) {
      return fail(Error::wrap("resolve installer executable",
                              systemError("readlink /proc/self/exe", errno)));
    }
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

Expected<std::string> givenOrBesideExecutable(const std::string& given,
                                              std::string (*forExecutable)(const std::string&)) {
  if (!given.empty()) return given;
  Expected<std::string> executable = executablePath();
  if (!executable) return executable;
  return forExecutable(*executable);
}

}  // namespace

Expected<std::string> resolveDeploymentPath(const std::string& path) {
  return givenOrBesideExecutable(path, deploymentPathForExecutable);
}

Expected<std::string> resolveDefaultsDir(const std::string& dir) {
  return givenOrBesideExecutable(dir, defaultsDirForExecutable);
}

std::string deploymentPathForExecutable(const std::string& executable) {
  return path::join(path::dir(executable), "deployment.yml");
}

std::string defaultsDirForExecutable(const std::string& executable) {
  return path::join(path::dir(executable), "defaults");
}

}  // namespace qel::run
