#include "install/platform_defaults.h"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "util/strings.h"

namespace qel::install {
namespace {

// The product's package repository host. A placeholder: operators point mervanth_repo at their
// own mirror or at the vendor's repository.
constexpr std::string_view kProductRepoHost = "repo.mervanth.example";
// The MariaDB project's public package repositories.
constexpr std::string_view kMariaDBRPMRepoHost = "rpm.mariadb.org";
constexpr std::string_view kMariaDBDebianRepoHost = "deb.mariadb.org";

// The directory of package repository definitions of an OS family.
std::string packageReposDir(std::string_view osFamily) {
  if (osFamily == "Suse") return "/etc/zypp/repos.d";
  if (osFamily == "Debian") return "/etc/apt/sources.list.d";
  return "/etc/yum.repos.d";
}

// The product repository address for a path segment ("kestrane" for the Server, "mervanth" for
// the Node) on the target's platform.
std::string kestraneRepoURL(std::string_view segment, const platform::PlatformInfo& platform) {
  std::string suffix = "el" + platform.distributionMajorVersion;
  if (platform.osFamily == "Debian") {
    suffix = "deb";
  } else if (platform.osFamily == "Suse") {
    suffix = "suse" + platform.distributionMajorVersion;
  }
  return fmt::format("https://{}/{}/current/{}", kProductRepoHost, segment, suffix);
}

// The MariaDB repository address of a version for the target's platform; empty for a family
// without one.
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

// Stores value under key unless the key is defined.
void setDefault(config::Vars& vars, const std::string& key, std::string value) {
  if (!vars.isDefined(key)) vars.set(key, std::move(value));
}

}  // namespace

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

}  // namespace qel::install
