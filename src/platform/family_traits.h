#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform_info.h"

namespace qel::platform {

// What a family's packages and their database are. deb: the dpkg database, and APT source lines
// marked trusted, so no signing key is imported. rpm: repository definitions as INI .repo files,
// whose signing keys are imported into rpm's database.
enum class PackageFormat { kDeb, kRpm };

// How a family's package manager is driven. An install or removal is
// program, then the flags before the verb, the verb ("install" or "remove"), the flags after it,
// then the package names.
struct PackageManagerForms {
  std::string program;
  // The metadata refresh after the program, and the name its failures carry.
  std::vector<std::string> refreshArgs;
  std::string refreshName;
  // Before the verb of a real transaction: answer yes to every question.
  std::vector<std::string> confirmFlags;
  // Before and after the verb of the package manager's own simulation.
  std::vector<std::string> simulateFlags;
  std::vector<std::string> simulateFlagsAfterVerb;
  // Between a package's name and the exact version asked for: "mervanth-node=1.2-1".
  std::string versionSeparator;
  // An install that goes back to an older version: the verb instead of "install", and the flags
  // after it that allow the step back.
  std::string downgradeVerb;
  std::vector<std::string> downgradeFlags;
  // Prints the installed version of the package named after it, and fails when it is not
  // installed.
  std::vector<std::string> installedVersionQuery;
};

// What differs between the families that the installer supports.
struct FamilyTraits {
  PackageFormat packageFormat;
  PackageManagerForms packageManager;
  // Where the package manager reads its repository definitions.
  std::string_view packageReposDir;
  // What the package manager's simulation says, lower-cased, when a transaction would do nothing.
  std::span<const std::string_view> nothingToDoPhrases;
};

// The traits of the platform's family, none for an unknown family.
std::optional<FamilyTraits> familyTraits(const PlatformInfo& platform);

}  // namespace qel::platform
