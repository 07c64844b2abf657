#include "platform/platform_info.h"

namespace qel::platform {

config::Vars PlatformInfo::vars() const {
  return config::Vars(ValueMap{
      {"qeli_hostname", hostname},
      {"qeli_nodename", nodename},
      {"qeli_os_family", std::string(osFamilyName(osFamily))},
      {"qeli_distribution", distribution},
      {"qeli_distribution_release", distributionRelease},
      {"qeli_distribution_major_version", distributionMajorVersion},
  });
}

}  // namespace qel::platform
