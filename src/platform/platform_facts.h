#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "exec/command.h"
#include "platform/os_release.h"
#include "platform/platform_info.h"
#include "util/error.h"

namespace qel::platform {

// The text before the first dot, or all of it when there is none.
std::string shortHostname(std::string_view name);
std::string majorVersion(std::string_view version);

// "Suse", "Debian", "RedHat" or "Unknown", from the os-release ID and ID_LIKE.
std::string osFamily(std::string_view id, std::string_view idLike);

// The usual spelling of a known distribution's ID; any other ID as it is written.
std::string distributionName(std::string_view id);

// The first non-empty codename (VERSION_CODENAME, UBUNTU_CODENAME, DEBIAN_CODENAME), else
// VERSION_ID.
std::string distributionRelease(const OSReleaseValues& values);

// shortName, when not empty, is the short host name as the host itself reports it; otherwise it
// is derived from hostname.
PlatformInfo platformInfoFromOSRelease(const OSReleaseValues& values, std::string_view hostname,
                                       std::string_view shortName);

// Facts of the host behind executor, from "cat /etc/os-release", "hostname" and "hostname -s".
Expected<PlatformInfo> gatherPlatformInfo(std::stop_token stop, exec::Executor& executor);

// Facts of the machine the installer runs on; no command is run.
struct OSReleasePlatformInfoProvider {
  // Empty means /etc/os-release.
  std::string path;

  Expected<PlatformInfo> platformInfo() const;
};

}  // namespace qel::platform
