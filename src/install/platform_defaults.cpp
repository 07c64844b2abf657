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

// The family whose forms fill the variables that every target has. An unknown family gets the Red
// Hat family's, so the variables are defined everywhere: its run stops at the product repository
// before any step reads them.
const platform::FamilyTraits& familyOrRedHat(const platform::PlatformInfo& platform) {
  const platform::FamilyTraits* family = platform::familyTraits(platform.osFamily);
  return family ? *family : *platform::familyTraits(platform::OSFamily::kRedHat);
}

// The product repository address for a path segment ("kestrane" for the Server, "mervanth" for
// the Node) on the target's platform.
std::string productRepositoryURL(std::string_view segment, const platform::PlatformInfo& platform) {
  const std::string suffix =
      fmt::format(fmt::runtime(familyOrRedHat(platform).productRepositorySuffix),
                  fmt::arg("major", platform.distributionMajorVersion));
  return fmt::format("https://{}/{}/current/{}", kProductRepoHost, segment, suffix);
}

std::string mariaDBDistributionSegment(const platform::MariaDBRepositoryForm& form,
                                       const std::string& distribution) {
  for (const platform::DistributionSegment& named : form.namedDistributions) {
    if (named.distribution == distribution) return std::string(named.segment);
  }
  return form.otherDistributions ? std::string(*form.otherDistributions) : toLower(distribution);
}

// The MariaDB repository address of a version for the target's platform; empty for a family
// without one.
std::string mariaDBRepoURL(std::string_view version, const platform::PlatformInfo& platform) {
  const platform::FamilyTraits* family = platform::familyTraits(platform.osFamily);
  if (!family) return "";
  const platform::MariaDBRepositoryForm& form = family->mariaDBRepository;
  return fmt::format(
      fmt::runtime(form.url), fmt::arg("version", version),
      fmt::arg("distribution", mariaDBDistributionSegment(form, platform.distribution)),
      fmt::arg("major", platform.distributionMajorVersion));
}

// Stores value under key unless the key is defined.
void setDefault(config::Vars& vars, const std::string& key, std::string value) {
  if (!vars.isDefined(key)) vars.set(key, std::move(value));
}

}  // namespace

void applyPlatformDefaults(config::ComponentName component, config::Vars& vars,
                           const platform::PlatformInfo& platform) {
  setDefault(vars, "package_repos_dir", std::string(familyOrRedHat(platform).packageReposDir));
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
