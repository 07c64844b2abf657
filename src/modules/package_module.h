#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "exec/command.h"
#include "exec/trace_sink.h"
#include "modules/change_record.h"
#include "platform/family_traits.h"
#include "platform/platform_info.h"
#include "util/error.h"

namespace qel::modules {

// What one install or removal asks of the package manager.
struct PackageTransaction {
  std::string verb;
  std::vector<std::string> flagsAfterVerb;
  // Names, or names with the version asked for.
  std::vector<std::string> packages;
};

// A package to install at exactly one version.
struct PinnedPackage {
  std::string name;
  std::string version;
  // The version installed before, if any: the change record shows the step from it.
  std::optional<std::string> installed;
  // Whether version is older than installed.
  bool downgrade = false;
};

// Refreshes package metadata and installs or removes packages with the target's package manager.
// Whether the target changed is read from the package manager's own words, not its exit status.
struct PackageModule {
  std::shared_ptr<exec::Executor> exec;
  std::shared_ptr<exec::TraceSink> debug;
  // Pause between attempts of one command: zero means two seconds, a negative value none at all.
  std::chrono::milliseconds retryDelay{0};
  // Told of each package installed or removed; in a dry run the executor only describes the
  // commands, and installs and removals ask the package manager what they would do (apt-get -s,
  // dnf --assumeno, zypper --dry-run) instead.
  std::shared_ptr<ChangeRecorder> changes;

  // A successful refresh always counts as a change.
  Change refresh(std::stop_token stop, const platform::PlatformInfo& platform) const;
  // state "absent" removes the packages; any other state installs them.
  Change apply(std::stop_token stop, const platform::PlatformInfo& platform,
               const std::vector<std::string>& names, const std::string& state) const;
  // Installs pin.name at exactly pin.version; with pin.downgrade in the family's form that steps
  // back to an older version than the installed one.
  Change installVersion(std::stop_token stop, const platform::PlatformInfo& platform,
                        const PinnedPackage& pin) const;
  // The version of name that the target has installed, none when it has none. Only asks.
  Expected<std::optional<std::string>> installedVersion(std::stop_token stop,
                                                        const platform::PlatformInfo& platform,
                                                        const std::string& name) const;
  // Whether version sorts before than in the family's own ordering (dpkg's, asked of the target,
  // or rpm's).
  Expected<bool> isOlder(std::stop_token stop, const platform::PlatformInfo& platform,
                         const std::string& version, const std::string& than) const;
  // Runs one package command, at most three times, again only after a transient network failure.
  // Gives the last attempt's result and its failure, a non-zero exit status included.
  exec::Outcome run(std::stop_token stop, const std::string& name,
                    const exec::Command& command) const;

 private:
  // The install or removal of transaction, or in a dry run its simulation; names are the packages
  // it is about, for the record of the change.
  Change transact(std::stop_token stop, const platform::FamilyTraits& family,
                  const platform::PlatformInfo& platform, const PackageTransaction& transaction,
                  const std::vector<std::string>& names, bool removing,
                  const PinnedPackage* pin = nullptr) const;
  void recordPackages(const exec::Result& result, const std::vector<std::string>& names,
                      bool removing, const PinnedPackage* pin) const;
};

// Pieces open to the tests.
namespace detail {

// True when the output or the failure of an attempt shows a network failure worth another try.
bool transientPackageError(const exec::Result& result, const Error& error);

// False when the family's package manager says that there was nothing to do or that it changed
// nothing, unless it also says that it installed or removed a package.
bool packageCommandChanged(const exec::Result& result,
                           const platform::PackageManagerPhrases& phrases);

// Whether a simulated install or removal would change the target: true unless the family's package
// manager says there is nothing to do, also when it cannot tell (a package it does not know yet,
// from a repository that an earlier step of the run would add).
bool simulationChanged(const exec::Result& result, const platform::PackageManagerPhrases& phrases);

// The packages that a transaction or its simulation names as installed, upgraded or removed, with
// their versions: apt-get's "Inst", "Remv", "Setting up" and "Removing" lines, the tables of dnf
// and yum, and the lists of zypper, which name no version.
std::vector<PackageChange> packageChanges(std::string_view output);

}  // namespace detail

}  // namespace qel::modules
