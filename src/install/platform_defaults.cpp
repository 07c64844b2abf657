#include "install/platform_defaults.h"

#include <fmt/format.h>

#include "util/strings.h"

namespace qel::install {

void applyPlatformDefaults(config::ComponentName component, config::Vars& vars,
                           const platform::PlatformInfo& platform) {
  setDefault(vars, "package_repos_dir", packageReposDir(platform.osFamily));
  switch (component) {
    case config::ComponentName::kNode:
      setDefault(vars, "mervanth_repo", kestraneRepoURL("mervanth", platform));
      break;
    case config::ComponentName::kServer:
      setDefault(vars, "mervanth_repo", kestraneRepoURL("kestrane", platform));
      setDefault(vars, "mariadb_distro_release", platform.distributionRelease);
      // The version is read only now, so the highest layer that defines it wins.
      setDefault(vars, "mariadb_repo_url",
                 mariaDBRepoURL(vars.string("mariadb_version"), platform));
      break;
  }
}

std::string packageReposDir(std::string_view osFamily) {
  if (osFamily == "Suse") return "/etc/zypp/repos.d";
  if (osFamily == "Debian") return "/etc/apt/sources.list.d";
  return "/etc/yum.repos.d";
}

std::string kestraneRepoURL(std::string_view segment, const platform::PlatformInfo& platform) {
  std::string suffix = "el" + platform.distributionMajorVersion;
  if (platform.osFamily == "Debian") {
    suffix = "deb";
  } else if (platform.osFamily == "Suse") {
    suffix = "suse" + platform.distributionMajorVersion;
  }
  return fmt::format("https://{}/{}/current/{}", kProductRepoHost, segment, suffix);
}

std::string mariaDBRepoURL(std::string_view version, const platform::PlatformInfo& platform) {
  // Only x86-64 targets are supported, so the target's processor is not asked.
  auto rpmURL = [&](std::string_view distribution) {
    return fmt::format("https://{}/{}/{}/{}/x86_64", kMariaDBRPMRepoHost, version, distribution,
                       platform.distributionMajorVersion);
  };
  if (platform.osFamily == "RedHat") {
    return rpmURL(platform.distribution == "CentOS" ? "centos" : "rhel");
  }
  if (platform.osFamily == "Suse") {
    return rpmURL(platform.distribution == "SLES" ? "sles" : "opensuse");
  }
  if (platform.osFamily == "Debian") {
    return fmt::format("https://{}/{}/{}", kMariaDBDebianRepoHost, version,
                       toLower(platform.distribution));
  }
  return "";
}

void setDefault(config::Vars& vars, const std::string& key, std::string value) {
  if (!vars.isDefined(key)) vars.set(key, std::move(value));
}

}  // namespace qel::install
