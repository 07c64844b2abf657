#include "platform/family_traits.h"

#include <array>
#include <cstddef>

namespace qel::platform {
namespace {

using Words = std::string_view;

constexpr auto kYes = std::to_array<Words>({"-y"});
constexpr auto kNonInteractive = std::to_array<Words>({"-n"});
constexpr auto kRpmInstalledVersionQuery =
    std::to_array<Words>({"rpm", "-q", "--queryformat", "%{VERSION}-%{RELEASE}"});
constexpr Words kMariaDBRpmRepository =
    "https://rpm.mariadb.org/{version}/{distribution}/{major}/x86_64";

// apt-get, and dpkg under it.

constexpr auto kAptRefresh = std::to_array<Words>({"update", "--error-on=any"});
constexpr auto kAptSimulate = std::to_array<Words>({"-s"});
constexpr auto kAptDowngrade = std::to_array<Words>({"--allow-downgrades"});
constexpr auto kDpkgInstalledVersionQuery =
    std::to_array<Words>({"dpkg-query", "--show", "--showformat=${db:Status-Status} ${Version}"});
// The counts are read whole: a downgrade or a reinstall, when there is one, counts before
// "to remove", and an upgrade before them all.
constexpr auto kAptNothingToDo =
    std::to_array<Words>({"0 upgraded, 0 newly installed, 0 to remove"});
// "Skipping expect, it is already installed and upgrade is not set.", and dpkg's "package expect
// is already installed and configured".
constexpr auto kAptUnchanged = std::to_array<Words>({"already installed"});
// The headers of apt-get's lists: "The following NEW packages will be installed:". apt 2.6 prints
// the last two only in its debugging output ("Delayed Removing: "), apt 3 in its summary
// ("Installing: 1, Removing: 0").
constexpr auto kAptChanged = std::to_array<Words>(
    {"installed:\n", "upgraded:\n", "downgraded:\n", "removed:\n", "installing: ", "removing: "});

// dnf, and yum on major version 7.

constexpr auto kDnfRefresh = std::to_array<Words>({"-y", "makecache"});
constexpr auto kDnfSimulate = std::to_array<Words>({"--assumeno"});
// yum says the second when asked to remove what is not installed.
constexpr auto kDnfNothingToDo =
    std::to_array<Words>({"nothing to do", "no packages marked for removal"});
// "Package expect-5.45 is already installed.", libsolv's "nothing provides libfoo needed by bar",
// "No match for argument: nope". dnf prints neither of the last two; they are kept for yum.
constexpr auto kDnfUnchanged =
    std::to_array<Words>({"already installed", "nothing provides", "no match for argument",
                          "no packages removed", "package is not installed"});
// The lists after the transaction ("Installed:", "Upgraded:", and yum's "Updated:"), and dnf 5's
// transaction summary (" Installing:  1 package").
constexpr auto kDnfChanged =
    std::to_array<Words>({"installed:\n", "upgraded:\n", "updated:\n", "downgraded:\n",
                          "removed:\n", "installing: ", "removing: "});
constexpr auto kRedHatMariaDBDistributions =
    std::to_array<DistributionSegment>({{"CentOS", "centos"}});

// zypper.

constexpr auto kZypperRefresh = std::to_array<Words>({"-n", "refresh"});
constexpr auto kZypperSimulateAfterVerb = std::to_array<Words>({"--dry-run"});
constexpr auto kZypperDowngrade = std::to_array<Words>({"--oldpackage"});
constexpr auto kZypperNothingToDo = std::to_array<Words>({"nothing to do"});
// "'expect' is already installed.", and libzypp's "nothing provides 'libfoo' needed by bar".
constexpr auto kZypperUnchanged = std::to_array<Words>({"already installed", "nothing provides"});
// The headers of its lists ("The following NEW package is going to be installed:") and its
// progress, "(1/1) Installing: expect-5.45"; a removal's progress says "Removing expect-5.45".
constexpr auto kZypperChanged = std::to_array<Words>(
    {"installed:\n", "upgraded:\n", "downgraded:\n", "removed:\n", "installing: "});
constexpr auto kSuseMariaDBDistributions = std::to_array<DistributionSegment>({{"SLES", "sles"}});

// In the order of OSFamily.
constexpr std::array kFamilies = {
    FamilyTraits{
        .family = OSFamily::kDebian,
        .packageFormat = PackageFormat::kDeb,
        .packageManager =
            {
                .program = "apt-get",
                .programOnMajor = std::nullopt,
                .refreshArgs = kAptRefresh,
                .refreshName = "update",
                .confirmFlags = kYes,
                .simulateFlags = kAptSimulate,
                .simulateFlagsAfterVerb = {},
                .versionSeparator = "=",
                .downgradeVerb = "install",
                .downgradeFlags = kAptDowngrade,
                .installedVersionQuery = kDpkgInstalledVersionQuery,
            },
        .phrases =
            {
                .nothingToDo = kAptNothingToDo,
                .unchanged = kAptUnchanged,
                .changed = kAptChanged,
            },
        .packageReposDir = "/etc/apt/sources.list.d",
        .productRepositorySuffix = "deb",
        .mariaDBRepository =
            {
                .url = "https://deb.mariadb.org/{version}/{distribution}",
                .namedDistributions = {},
                .otherDistributions = std::nullopt,
            },
        .modularityFromMajor = std::nullopt,
    },
    FamilyTraits{
        .family = OSFamily::kRedHat,
        .packageFormat = PackageFormat::kRpm,
        .packageManager =
            {
                .program = "dnf",
                .programOnMajor = ProgramOnMajor{.major = "7", .program = "yum"},
                .refreshArgs = kDnfRefresh,
                .refreshName = "makecache",
                .confirmFlags = kYes,
                .simulateFlags = kDnfSimulate,
                .simulateFlagsAfterVerb = {},
                .versionSeparator = "-",
                .downgradeVerb = "downgrade",
                .downgradeFlags = {},
                .installedVersionQuery = kRpmInstalledVersionQuery,
            },
        .phrases =
            {
                .nothingToDo = kDnfNothingToDo,
                .unchanged = kDnfUnchanged,
                .changed = kDnfChanged,
            },
        .packageReposDir = "/etc/yum.repos.d",
        .productRepositorySuffix = "el{major}",
        .mariaDBRepository =
            {
                .url = kMariaDBRpmRepository,
                .namedDistributions = kRedHatMariaDBDistributions,
                .otherDistributions = "rhel",
            },
        // dnf's modules came with major version 8.
        .modularityFromMajor = 8,
    },
    FamilyTraits{
        .family = OSFamily::kSuse,
        .packageFormat = PackageFormat::kRpm,
        .packageManager =
            {
                .program = "zypper",
                .programOnMajor = std::nullopt,
                .refreshArgs = kZypperRefresh,
                .refreshName = "refresh",
                .confirmFlags = kNonInteractive,
                .simulateFlags = kNonInteractive,
                .simulateFlagsAfterVerb = kZypperSimulateAfterVerb,
                .versionSeparator = "=",
                .downgradeVerb = "install",
                .downgradeFlags = kZypperDowngrade,
                .installedVersionQuery = kRpmInstalledVersionQuery,
            },
        .phrases =
            {
                .nothingToDo = kZypperNothingToDo,
                .unchanged = kZypperUnchanged,
                .changed = kZypperChanged,
            },
        .packageReposDir = "/etc/zypp/repos.d",
        .productRepositorySuffix = "suse{major}",
        .mariaDBRepository =
            {
                .url = kMariaDBRpmRepository,
                .namedDistributions = kSuseMariaDBDistributions,
                .otherDistributions = "opensuse",
            },
        .modularityFromMajor = std::nullopt,
    },
};

static_assert(kFamilies.size() == kFamilyCount, "every family before kUnknown needs its row");

constexpr bool rowsInFamilyOrder() {
  for (std::size_t index = 0; index < kFamilies.size(); ++index) {
    if (kFamilies[index].family != static_cast<OSFamily>(index)) return false;
  }
  return true;
}
static_assert(rowsInFamilyOrder(), "the rows of kFamilies follow the order of OSFamily");

}  // namespace

const FamilyTraits* familyTraits(OSFamily family) {
  const auto index = static_cast<std::size_t>(family);
  return index < kFamilies.size() ? &kFamilies[index] : nullptr;
}

std::string_view packageManagerProgram(const PackageManagerForms& forms, std::string_view major) {
  if (forms.programOnMajor && forms.programOnMajor->major == major) {
    return forms.programOnMajor->program;
  }
  return forms.program;
}

}  // namespace qel::platform
