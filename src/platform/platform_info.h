#pragma once

#include <string>

#include "config/vars.h"

namespace qel::platform {

// What a target is. Each field may be empty; osFamily is "RedHat", "Debian", "Suse" or "Unknown".
struct PlatformInfo {
  std::string hostname;
  std::string nodename;
  std::string osFamily;
  std::string distribution;
  std::string distributionRelease;
  std::string distributionMajorVersion;

  // The six fact variables qeli_hostname ... qeli_distribution_major_version, as texts.
  config::Vars vars() const;
};

}  // namespace qel::platform
