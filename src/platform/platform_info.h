#pragma once

#include <string>

#include "config/vars.h"
#include "platform/os_family.h"

namespace qel::platform {

// What a target is. Each text may be empty.
struct PlatformInfo {
  std::string hostname;
  std::string nodename;
  OSFamily osFamily = OSFamily::kUnknown;
  std::string distribution;
  std::string distributionRelease;
  std::string distributionMajorVersion;

  // The six fact variables qeli_hostname ... qeli_distribution_major_version, as texts.
  config::Vars vars() const;
};

}  // namespace qel::platform
