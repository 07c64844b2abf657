/*
 * Builds the table of commands, flags and phrases that drives each family's package manager.
 * familyTraits picks a builder by OS family, and only the Red Hat one looks further into the
 * platform, to choose its program. The phrases are spans over constant arrays with static storage,
 * so returned traits can be copied and kept.
 */
#include "platform/family_traits.h"

#include <array>

namespace qel::platform {
namespace {

// The counts name a downgrade or a reinstall, when there is one, before "to remove".
constexpr std::array<std::string_view, 1> kAptNothingToDo = {
    "0 upgraded, 0 newly installed, 0 to remove"};
// yum says the second when asked to remove what is not installed.
constexpr std::array<std::string_view, 2> kDnfNothingToDo = {"nothing to do",
                                                             "no packages marked for removal"};
// Written in lower case, as the simulation's output is lower-cased before the comparison.
constexpr std::array<std::string_view, 1> kZypperNothingToDo = {"nothing to do"};

// Prints version and release joined by a dash, such as 1.2-1, with no epoch and no line end.
std::vector<std::string> rpmInstalledVersionQuery() {
  return {"rpm", "-q", "--queryformat", "%{VERSION}-%{RELEASE}"};
}

// The version query prints the status word first because dpkg can still know a removed package
// whose configuration files remain. The refresh needs --error-on=any, as apt-get update otherwise
// only warns about some failed downloads.
FamilyTraits debianTraits() {
  return {
      .packageFormat = PackageFormat::kDeb,
      .packageManager =
          {
              .program = "apt-get",
              .refreshArgs = {"update", "--error-on=any"},
              .refreshName = "apt-get update",
              .confirmFlags = {"-y"},
              .simulateFlags = {"-s"},
              .simulateFlagsAfterVerb = {},
              .versionSeparator = "=",
              .downgradeVerb = "install",
              .downgradeFlags = {"--allow-downgrades"},
              .installedVersionQuery = {"dpkg-query", "--show",
                                        "--showformat=${db:Status-Status} ${Version}"},
          },
      .packageReposDir = "/etc/apt/sources.list.d",
      .nothingToDoPhrases = kAptNothingToDo,
  };
}

// yum on major version 7, dnf on every other.
FamilyTraits redHatTraits(const PlatformInfo& platform) {
  // Compared as text, so an empty major version also selects dnf.
  const std::string program = platform.distributionMajorVersion == "7" ? "yum" : "dnf";
  return {
      .packageFormat = PackageFormat::kRpm,
      .packageManager =
          {
              .program = program,
              .refreshArgs = {"-y", "makecache"},
              .refreshName = program + " makecache",
              .confirmFlags = {"-y"},
              .simulateFlags = {"--assumeno"},
              .simulateFlagsAfterVerb = {},
              .versionSeparator = "-",
              .downgradeVerb = "downgrade",
              .downgradeFlags = {},
              .installedVersionQuery = rpmInstalledVersionQuery(),
          },
      .packageReposDir = "/etc/yum.repos.d",
      .nothingToDoPhrases = kDnfNothingToDo,
  };
}

// For zypper, -n is a global option and must stand before the verb, while --dry-run belongs to the
// verb and follows it: zypper -n install --dry-run name.
FamilyTraits suseTraits() {
  return {
      .packageFormat = PackageFormat::kRpm,
      .packageManager =
          {
              .program = "zypper",
              .refreshArgs = {"-n", "refresh"},
              .refreshName = "zypper refresh",
              .confirmFlags = {"-n"},
              .simulateFlags = {"-n"},
              .simulateFlagsAfterVerb = {"--dry-run"},
              .versionSeparator = "=",
              .downgradeVerb = "install",
              .downgradeFlags = {"--oldpackage"},
              .installedVersionQuery = rpmInstalledVersionQuery(),
          },
      .packageReposDir = "/etc/zypp/repos.d",
      .nothingToDoPhrases = kZypperNothingToDo,
  };
}

}  // namespace

std::optional<FamilyTraits> familyTraits(const PlatformInfo& platform) {
  switch (platform.osFamily) {
    case OSFamily::kDebian:
      return debianTraits();
    case OSFamily::kRedHat:
      return redHatTraits(platform);
    case OSFamily::kSuse:
      return suseTraits();
    case OSFamily::kUnknown:
      return std::nullopt;
  }
  // Reached only by a value that is none of the enumerators.
  return std::nullopt;
}

}  // namespace qel::platform
