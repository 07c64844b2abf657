#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/os_family.h"

namespace qel::platform {

// What a family's packages and their database are. deb: the dpkg database, and APT source lines
// marked trusted, so no signing key is imported. rpm: repository definitions as INI .repo files,
// whose signing keys are imported into rpm's database.
enum class PackageFormat { kDeb, kRpm };

// A major version of a family whose package manager is another program, driven in the same forms.
struct ProgramOnMajor {
  // As the platform facts write it: "7" is not "7.9".
  std::string_view major;
  std::string_view program;
};

// How a family's package manager is driven. An install or removal is
// program, then the flags before the verb, the verb ("install" or "remove"), the flags after it,
// then the package names.
struct PackageManagerForms {
  std::string_view program;
  std::optional<ProgramOnMajor> programOnMajor;
  // The metadata refresh after the program, and the name its failures carry after the program's.
  std::span<const std::string_view> refreshArgs;
  std::string_view refreshName;
  // Before the verb of a real transaction: answer yes to every question.
  std::span<const std::string_view> confirmFlags;
  // Before and after the verb of the package manager's own simulation.
  std::span<const std::string_view> simulateFlags;
  std::span<const std::string_view> simulateFlagsAfterVerb;
  // Between a package's name and the exact version asked for: "mervanth-node=1.2-1".
  std::string_view versionSeparator;
  // An install that goes back to an older version: the verb instead of "install", and the flags
  // after it that allow the step back.
  std::string_view downgradeVerb;
  std::span<const std::string_view> downgradeFlags;
  // Prints the installed version of the package named after it, and fails when it is not
  // installed.
  std::span<const std::string_view> installedVersionQuery;
};

// What the family's package manager prints, lower-cased, that tells whether a transaction changed
// the target: its exit status does not.
struct PackageManagerPhrases {
  // A transaction, or the package manager's own simulation of one, that has nothing to do.
  std::span<const std::string_view> nothingToDo;
  // Besides those, what a real transaction says when it changed nothing: a package that is there
  // already, or a refusal, which travels as an error beside the verdict. A simulation reads
  // neither these nor the changed phrases: it would refuse a package that a repository which the
  // run adds first provides.
  std::span<const std::string_view> unchanged;
  // What a real transaction says when it installed, upgraded, downgraded or removed a package,
  // which outweighs an unchanged phrase about another package of the same command or about the
  // version that an upgrade replaced.
  std::span<const std::string_view> changed;
};

// The {distribution} of a MariaDB repository address for a distribution that it names.
struct DistributionSegment {
  std::string_view distribution;
  std::string_view segment;
};

// The address of the MariaDB project's repository for the family.
struct MariaDBRepositoryForm {
  // With {version}, {distribution} and {major} to fill in. Only x86-64 targets are supported, so
  // the target's processor is not asked.
  std::string_view url;
  // The {distribution}: the segment named here for the target's distribution, else
  // otherDistributions, else the distribution's own name lower-cased.
  std::span<const DistributionSegment> namedDistributions;
  std::optional<std::string_view> otherDistributions;
};

// What differs between the families that the installer supports: one row for each.
struct FamilyTraits {
  // The row's own family, which its place in the table has to match.
  OSFamily family;
  PackageFormat packageFormat;
  PackageManagerForms packageManager;
  PackageManagerPhrases phrases;
  // Where the package manager reads its repository definitions.
  std::string_view packageReposDir;
  // The last segment of the product repository's address, with {major} to fill in.
  std::string_view productRepositorySuffix;
  MariaDBRepositoryForm mariaDBRepository;
  // From this major version on, the package manager leaves out a repository's packages that a
  // module stream also provides, unless the repository is exempt from modularity; none for a
  // family whose package manager has no modules.
  std::optional<int> modularityFromMajor;
};

// The row of a family, none for kUnknown.
const FamilyTraits* familyTraits(OSFamily family);

// The package manager's program on a major version of the family.
std::string_view packageManagerProgram(const PackageManagerForms& forms, std::string_view major);

}  // namespace qel::platform
