#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "exec/command.h"
#include "platform/os_release.h"
#include "platform/platform_info.h"
#include "util/error.h"

namespace qel::platform {

// Facts of the host behind executor, from "cat /etc/os-release", "hostname" and "hostname -s".
Expected<PlatformInfo> gatherPlatformInfo(std::stop_token stop, exec::Executor& executor);

// Facts of the machine the installer runs on; no command is run.
struct OSReleasePlatformInfoProvider {
  // Empty means /etc/os-release.
  std::string path;

  Expected<PlatformInfo> platformInfo() const;
};

// Pieces of the fact gathering, open to the tests.
namespace detail {

// The text before the first dot, or all of it when there is none.
std::string shortHostname(std::string_view name);

// shortName, when not empty, is the short host name as the host itself reports it; otherwise it
// is derived from hostname.
PlatformInfo platformInfoFromOSRelease(const OSReleaseValues& values, std::string_view hostname,
                                       std::string_view shortName);

}  // namespace detail

}  // namespace qel::platform
