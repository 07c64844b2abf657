#include "install/platform_defaults.h"

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/family_traits.h"
#include "util/strings.h"

namespace qel::install {
namespace {

// The product's package repository host. A placeholder: operators point mervanth_repo at their
// own mirror or at the vendor's repository.
constexpr std::string_view kProductRepoHost = "repo.mervanth.example";
// The MariaDB project's public package repositories.
constexpr std::string_view kMariaDBRPMRepoHost = "rpm.mariadb.org";
constexpr std::string_view kMariaDBDebianRepoHost = "deb.mariadb.org";

// The directory of package repository definitions of the platform's family. An unknown family
// gets the Red Hat one, so the variable is defined everywhere: its run stops at the product
// repository before any step reads it.
std::string packageReposDir(const platform::PlatformInfo& platform) {
  const platform::FamilyTraits* family = platform::familyTraits(platform.osFamily);
  return std::string(family ? family->packageReposDir : "/etc/yum.repos.d");
}

// The product repository address for a path segment ("kestrane" for the Server, "mervanth" for
// the Node) on the target's platform.
std::string productRepositoryURL(std::string_view segment, const platform::PlatformInfo& platform) {
  std::string suffix;
  switch (platform.osFamily) {
    case platform::OSFamily::kDebian:
      suffix = "deb";
      break;
    case platform::OSFamily::kSuse:
      suffix = "suse" + platform.distributionMajorVersion;
      break;
    // An unknown family's run stops at the product repository; the Red Hat form only keeps the
    // variable defined.
    case platform::OSFamily::kRedHat:
    case platform::OSFamily::kUnknown:
      suffix = "el" + platform.distributionMajorVersion;
      break;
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
  switch (platform.osFamily) {
    case platform::OSFamily::kRedHat:
      return rpmURL(platform.distribution == "CentOS" ? "centos" : "rhel");
    case platform::OSFamily::kSuse:
      return rpmURL(platform.distribution == "SLES" ? "sles" : "opensuse");
    case platform::OSFamily::kDebian:
      return fmt::format("https://{}/{}/{}", kMariaDBDebianRepoHost, version,
                         toLower(platform.distribution));
    case platform::OSFamily::kUnknown:
      return "";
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
  setDefault(vars, "package_repos_dir", packageReposDir(platform));
  switch (component) {
    case config::ComponentName::kNode:
      setDefault(vars, "mervanth_repo", productRepositoryURL("mervanth", platform));
      break;
    case config::ComponentName::kServer:
      setDefault(vars, "mervanth_repo", productRepositoryURL("kestrane", platform));
      setDefault(vars, "mariadb_distro_release", platform.distributionRelease);
      // The version is read only now, so the highest layer that defines it wins.
      setDefault(vars, "mariadb_repo_url",
                 mariaDBRepoURL(vars.string("mariadb_version"), platform));
      break;
  }
}

}  // namespace qel::install
