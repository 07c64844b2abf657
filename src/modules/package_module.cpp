/*
 * Drives the target's package manager to refresh metadata, to install, remove or pin packages, and
 * to query and compare versions. Each operation looks up the traits of the OS family, which supply
 * the program, flags, output phrases and package format, and an unsupported family is an error.
 * Installs and removals meet in transact, which either simulates the command in a dry run or
 * executes it through the retrying run. The output is then read twice: once for phrases that tell
 * whether anything changed, and once for the packages to record. Only a change without an error
 * reaches the recorder.
 */
#include "modules/package_module.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <re2/re2.h>

#include "exec/quoting.h"
#include "platform/package_version.h"
#include "util/retry.h"
#include "util/strings.h"

namespace qel::modules {
namespace {

using namespace std::chrono_literals;

constexpr auto kDefaultRetryDelay = 2s;
constexpr int kAttempts = 3;

// Kept in lower case, because they are searched for in text that has been lower-cased.
constexpr std::array<std::string_view, 7> kTransientPhrases = {
    "curl error",        "tls connect error",    "temporary failure",   "connection reset",
    "could not resolve", "connection timed out", "timeout was reached",
};

bool containsAny(std::string_view text, auto phrases) {
  for (std::string_view phrase : phrases) {
    if (contains(text, phrase)) return true;
  }
  return false;
}

// Both streams, lower-cased: the package managers say some of their words on either.
std::string outputText(const exec::Result& result) {
  // The line feed between the streams keeps a phrase from matching across the end of one and the
  // start of the other.
  return toLower(result.standardOutput + "\n" + result.standardError);
}

ValueMap platformParams(const platform::PlatformInfo& platform) {
  return {
      {"os_family", std::string(platform::osFamilyName(platform.osFamily))},
      {"distribution", platform.distribution},
      {"major", platform.distributionMajorVersion},
  };
}

Error unsupportedFamily(const platform::PlatformInfo& platform) {
  return Error(fmt::format("unsupported OS family for package module: {}",
                           platform::osFamilyName(platform.osFamily)));
}

// A package command and the name that its failures carry.
struct NamedCommand {
  std::vector<std::string> args;
  std::string name;
};

void append(std::vector<std::string>& args, std::span<const std::string_view> words) {
  args.insert(args.end(), words.begin(), words.end());
}

std::string programOn(const platform::PackageManagerForms& manager,
                      const platform::PlatformInfo& platform) {
  return std::string(platform::packageManagerProgram(manager, platform.distributionMajorVersion));
}

NamedCommand refreshCommand(const platform::PackageManagerForms& manager,
                            const platform::PlatformInfo& platform) {
  const std::string program = programOn(manager, platform);
  std::vector<std::string> args = {program};
  append(args, manager.refreshArgs);
  return {std::move(args), fmt::format("{} {}", program, manager.refreshName)};
}

// The install or removal, or with simulate the package manager's own simulation of it.
NamedCommand manageCommand(const platform::PackageManagerForms& manager,
                           const platform::PlatformInfo& platform,
                           const PackageTransaction& transaction, bool simulate) {
  const std::string program = programOn(manager, platform);
  std::vector<std::string> args = {program};
  // The order of the arguments matters: global flags, the verb, flags that belong to the verb, and
  // the packages last.
  append(args, simulate ? manager.simulateFlags : manager.confirmFlags);
  args.push_back(transaction.verb);
  // Some flags are accepted only after the verb: zypper's --dry-run is an option of its install
  // and remove commands, not of zypper itself.
  if (simulate) append(args, manager.simulateFlagsAfterVerb);
  args.insert(args.end(), transaction.flagsAfterVerb.begin(), transaction.flagsAfterVerb.end());
  args.insert(args.end(), transaction.packages.begin(), transaction.packages.end());
  // Failures are named by program and verb alone, such as "apt-get install", without flags or
  // packages.
  return {std::move(args), program + " " + transaction.verb};
}

exec::Command argsOnly(std::vector<std::string> args) {
  return exec::Command{std::move(args), {}, {}, std::nullopt};
}

}  // namespace

Change PackageModule::refresh(std::stop_token stop, const platform::PlatformInfo& platform) const {
  exec::traceOrNone(debug)->module("package-refresh", platformParams(platform));

  const platform::FamilyTraits* family = platform::familyTraits(platform.osFamily);
  if (!family) return {.error = unsupportedFamily(platform)};
  NamedCommand command = refreshCommand(family->packageManager, platform);
  // Only command.args is moved from; command.name stays intact for the same call. Unlike installs
  // and removals, a refresh has no simulated form: the command goes to the executor in a dry run
  // too, and success reports a change.
  exec::Outcome outcome = run(stop, command.name, argsOnly(std::move(command.args)));
  if (outcome.error) return {.error = outcome.error};
  return {.changed = true};
}

Change PackageModule::apply(std::stop_token stop, const platform::PlatformInfo& platform,
                            const std::vector<std::string>& names, const std::string& state) const {
  ValueMap params = platformParams(platform);
  params.emplace("names", Value::StringList(names));
  params.emplace("state", state);
  exec::traceOrNone(debug)->module("package-manage", params);

  // Returns before the family lookup, so an empty list is no change even on an unsupported family,
  // and the package manager is never started without a package.
  if (names.empty()) return {};
  const platform::FamilyTraits* family = platform::familyTraits(platform.osFamily);
  if (!family) return {.error = unsupportedFamily(platform)};
  const bool removing = state == "absent";
  return transact(
      stop, *family, platform,
      {.verb = removing ? "remove" : "install", .flagsAfterVerb = {}, .packages = names}, names,
      removing);
}

Change PackageModule::installVersion(std::stop_token stop, const platform::PlatformInfo& platform,
                                     const PinnedPackage& pin) const {
  ValueMap params = platformParams(platform);
  params.emplace("name", pin.name);
  params.emplace("version", pin.version);
  params.emplace("downgrade", pin.downgrade);
  exec::traceOrNone(debug)->module("package-version", params);

  const platform::FamilyTraits* family = platform::familyTraits(platform.osFamily);
  if (!family) return {.error = unsupportedFamily(platform)};
  const platform::PackageManagerForms& manager = family->packageManager;
  // With the separator "=", a pin of "curl" at "8.1-2" asks for "curl=8.1-2". The downgrade verb
  // and flags are used only when the caller has set pin.downgrade; the versions are not compared
  // here.
  PackageTransaction transaction{
      .verb = std::string(pin.downgrade ? manager.downgradeVerb : "install"),
      .flagsAfterVerb = {},
      .packages = {fmt::format("{}{}{}", pin.name, manager.versionSeparator, pin.version)},
  };
  if (pin.downgrade) append(transaction.flagsAfterVerb, manager.downgradeFlags);
  // The bare name is passed for the record, because recordPackages matches it against the names in
  // the output, which come without a version.
  return transact(stop, *family, platform, transaction, {pin.name}, false, &pin);
}

Expected<std::optional<std::string>> PackageModule::installedVersion(
    std::stop_token stop, const platform::PlatformInfo& platform, const std::string& name) const {
  const platform::FamilyTraits* family = platform::familyTraits(platform.osFamily);
  if (!family) return fail(unsupportedFamily(platform));
  std::vector<std::string> args;
  append(args, family->packageManager.installedVersionQuery);
  args.push_back(name);
  // Built before args is moved from on the next line. It needs two elements, so the family's query
  // must have at least one word ahead of the package name.
  const std::string queryName = args.front() + " " + args[1];
  exec::Outcome outcome = exec->run(stop, exec::query(argsOnly(std::move(args))));
  // A command that could not be run is reported first; after that, the exit code can be taken as
  // the query's answer.
  if (outcome.error) return fail(outcome.error);
  // Both dpkg-query and rpm -q end with 1 for a package that is not installed.
  if (outcome.result.exitCode == 1) return std::optional<std::string>();
  if (Error error = exec::commandError(queryName, outcome)) return fail(error);
  const std::string printed(trimSpace(outcome.result.standardOutput));
  switch (family->packageFormat) {
    case platform::PackageFormat::kDeb: {
      // "installed 1.2-1"; a package removed with its configuration kept is not installed.
      const std::size_t space = printed.find(' ');
      // "config-files 1.2-1" has another status word and gives none, as does output without a
      // space; "installed 1.2-1" gives "1.2-1".
      if (space == std::string::npos || printed.substr(0, space) != "installed") {
        return std::optional<std::string>();
      }
      return std::optional<std::string>(printed.substr(space + 1));
    }
    case platform::PackageFormat::kRpm:
      return std::optional<std::string>(printed);
  }
  return std::optional<std::string>();
}

// The order is strict, so equal versions give false. Versions are not compared as plain text:
// "1.2" is older than "1.10", because 2 is less than 10.
Expected<bool> PackageModule::isOlder(std::stop_token stop, const platform::PlatformInfo& platform,
                                      const std::string& version, const std::string& than) const {
  const platform::FamilyTraits* family = platform::familyTraits(platform.osFamily);
  if (!family) return fail(unsupportedFamily(platform));
  switch (family->packageFormat) {
    case platform::PackageFormat::kDeb: {
      // dpkg answers with its exit status: 0 when the relation holds, 1 when it does not.
      exec::Outcome outcome = exec->run(
          stop, exec::query(argsOnly({"dpkg", "--compare-versions", version, "lt", than})));
      if (outcome.error) return fail(outcome.error);
      if (outcome.result.exitCode == 0 || outcome.result.exitCode == 1) {
        return outcome.result.exitCode == 0;
      }
      // Any other exit status, such as dpkg's 2 for bad usage, is a failure and must not be read
      // as "not older".
      return fail(exec::commandError("dpkg --compare-versions", outcome));
    }
    case platform::PackageFormat::kRpm:
      // The rpm ordering is computed in this process, so no command is sent to the target and stop
      // is not used.
      return platform::compareRpmVersions(version, than) < 0;
  }
  return false;
}

// The dry run decides both the form of the command and how it is sent: a simulation goes out once
// as a query, while a real transaction goes through run with its retries.
Change PackageModule::transact(std::stop_token stop, const platform::FamilyTraits& family,
                               const platform::PlatformInfo& platform,
                               const PackageTransaction& transaction,
                               const std::vector<std::string>& names, bool removing,
                               const PinnedPackage* pin) const {
  const bool simulate = exec->dryRun();
  NamedCommand command = manageCommand(family.packageManager, platform, transaction, simulate);
  Change change;
  exec::Outcome outcome;
  if (simulate) {
    // A simulation that fails tells only that the run cannot be foreseen here; it fails nothing.
    outcome = exec->run(stop, exec::query(argsOnly(std::move(command.args))));
    // The exit status is deliberately left out of this test: dnf --assumeno ends with a non-zero
    // status after showing a plan it would carry out, and that must still count as a change.
    if (outcome.error) return {.error = outcome.error};
    change.changed = detail::simulationChanged(outcome.result, family.phrases);
  } else {
    outcome = run(stop, command.name, argsOnly(std::move(command.args)));
    // A failed command whose output has none of the known phrases reports changed together with
    // its error.
    change = {detail::packageCommandChanged(outcome.result, family.phrases), outcome.error};
  }
  // A failed transaction may have installed nothing at all, whatever it asked for: only a
  // successful one tells what changed.
  if (changes && change.changed && !change.error) {
    recordPackages(outcome.result, names, removing, pin);
  }
  return change;
}

// What the package manager named, or else the packages asked for, without versions; a pinned
// package with its version and the one it replaced where the package manager named neither.
void PackageModule::recordPackages(const exec::Result& result,
                                   const std::vector<std::string>& names, bool removing,
                                   const PinnedPackage* pin) const {
  // Only standard output is parsed for packages, whereas the changed phrases are sought in both
  // streams. When no line is recognised, the names that were asked for stand in.
  std::vector<PackageChange> named = detail::packageChanges(result.standardOutput);
  if (named.empty()) {
    for (const std::string& name : names) {
      named.push_back({.name = name, .removed = removing});
    }
  }
  for (PackageChange& package : named) {
    // Only the pinned package is completed; dependencies keep what the output said. For a pin of
    // 1.2 over an installed 1.4, a zypper entry without versions becomes version 1.2 with previous
    // version 1.4. On a first install the previous version stays empty.
    if (pin && package.name == pin->name) {
      if (package.version.empty()) package.version = pin->version;
      if (package.previousVersion.empty()) package.previousVersion = pin->installed.value_or("");
    }
    changes->package(std::move(package));
  }
}

exec::Outcome PackageModule::run(std::stop_token stop, const std::string& name,
                                 const exec::Command& command) const {
  // Zero is the field's default and selects the two seconds; other values, negative ones included,
  // are passed on as they are.
  const auto pause = retryDelay == 0ms ? std::chrono::milliseconds(kDefaultRetryDelay) : retryDelay;
  exec::Outcome last;
  Error interrupted = retry(stop, kAttempts, pause, [&](int) {
    // Each attempt overwrites the last, so the caller sees the output of the final one and not a
    // collection of all.
    last = exec->run(stop, command);
    // Turns a non-zero exit status into an error under the command's name. It must come before the
    // test below, which relies on last.error to tell failure from success.
    last.error = exec::commandError(name, last);
    // The error is tested first, so a command that succeeded is not repeated merely because its
    // output mentions a timeout.
    return last.error && detail::transientPackageError(last.result, last.error) ? Attempt::kAgain
                                                                                : Attempt::kFinal;
  });
  // An error from the retry loop itself replaces that of the attempt, while the result keeps
  // whatever the last attempt printed.
  if (interrupted) last.error = interrupted;
  return last;
}

namespace detail {

bool transientPackageError(const exec::Result& result, const Error& error) {
  // The error's message is searched as well as the streams, because a failure may be described
  // only there. "Curl error (28): Timeout was reached" matches once lower-cased.
  return containsAny(outputText(result) + "\n" + toLower(error.message()), kTransientPhrases);
}

bool packageCommandChanged(const exec::Result& result,
                           const platform::PackageManagerPhrases& phrases) {
  const std::string text = outputText(result);
  // A changed phrase outweighs the others, so output that reports one package as installed and
  // another as already present is a change. Output with no known phrase also counts as a change.
  return containsAny(text, phrases.changed) ||
         !(containsAny(text, phrases.nothingToDo) || containsAny(text, phrases.unchanged));
}

bool simulationChanged(const exec::Result& result, const platform::PackageManagerPhrases& phrases) {
  // Only the nothing-to-do phrases count here; unlike packageCommandChanged, the unchanged phrases
  // are not consulted.
  return !containsAny(outputText(result), phrases.nothingToDo);
}

// An apt-get line is complete in itself, but a dnf or zypper row has meaning only under its
// heading, so section and removing carry over from line to line. The apt-get patterns are tried
// first on each line.
std::vector<PackageChange> packageChanges(std::string_view output) {
  // apt-get: "Inst name [old] (new Debian:12 [all])", "Remv name [version]", and in a real
  // transaction "Setting up name (version) ..." and "Removing name (version) ...".
  static const RE2 kAptInstall(R"(^(?:Inst|Setting up) (\S+) (?:\[([^\]]*)\] )?\(([^\s)]+))");
  // The two alternatives fill different groups: "Remv" sets the first pair and "Removing" the
  // second, so an empty first group tells which one matched.
  static const RE2 kAptRemove(R"(^(?:Remv (\S+)(?: \[(\S+)\])?|Removing (\S+) \((\S+)\)))");
  std::vector<PackageChange> found;
  auto add = [&found](PackageChange change) {
    // The first mention of a name wins; a later line for the same package neither adds an entry
    // nor fills in missing versions.
    if (std::ranges::find(found, change.name, &PackageChange::name) == found.end()) {
      found.push_back(std::move(change));
    }
  };
  // The section of dnf's table or zypper's list that the lines under way belong to.
  enum class Section { kNone, kTable, kList } section = Section::kNone;
  bool removing = false;
  for (const std::string& line : split(output, '\n')) {
    std::string name, version, previous, removedName, removedVersion;
    // "Inst curl [8.0-1] (8.1-2 Debian:12 [amd64])" gives name "curl", previous version "8.0-1"
    // and version "8.1-2". "Setting up curl (8.1-2) ..." has no bracketed part, so the previous
    // version stays empty.
    if (RE2::PartialMatch(line, kAptInstall, &name, &previous, &version)) {
      add({.name = name, .version = version, .previousVersion = previous});
      continue;
    }
    if (RE2::PartialMatch(line, kAptRemove, &name, &version, &removedName, &removedVersion)) {
      add(name.empty()
              ? PackageChange{.name = removedName, .version = removedVersion, .removed = true}
              : PackageChange{.name = name, .version = version, .removed = true});
      continue;
    }
    const std::string lowered = toLower(trimSpace(line));
    // The suffix test comes first and proves that the line is not empty, which line.front() needs.
    if (lowered.ends_with(":") && !isSpace(line.front())) {
      // dnf and yum: "Installing:", "Upgrading:", "Installing dependencies:", "Removing:".
      // zypper: "The following 2 NEW packages are going to be installed:".
      removing = contains(lowered, "remov");
      const bool table = lowered.starts_with("install") || lowered.starts_with("upgrad") ||
                         lowered.starts_with("reinstall") || lowered.starts_with("remov");
      // A table heading is known by its first word, a zypper heading by "going to be" further in.
      // Any other heading selects no section, so the indented rows below it are not taken for
      // packages.
      section = table                              ? Section::kTable
                : contains(lowered, "going to be") ? Section::kList
                                                   : Section::kNone;
      continue;
    }
    // A blank or unindented line closes the section, which keeps the summary after a table from
    // being read as more rows.
    if (line.empty() || !isSpace(line.front())) {
      section = Section::kNone;
      continue;
    }
    std::vector<std::string> fields;
    for (const std::string& field : split(line, ' ')) {
      // Columns are padded with several spaces, and splitting at each one yields empty fields that
      // would shift the indexes used below.
      if (!trimSpace(field).empty()) fields.emplace_back(trimSpace(field));
    }
    // " curl x86_64 8.1-2 baseos 300 k" splits into six fields, as the size has a space of its
    // own; name and version are still fields 0 and 2. Shorter rows are skipped.
    if (section == Section::kTable && fields.size() >= 4) {
      // name, architecture, version, repository, size
      add({.name = fields[0], .version = fields[2], .removed = removing});
    } else if (section == Section::kList) {
      // One indented zypper line can hold several names, and each becomes its own entry.
      for (const std::string& field : fields) add({.name = field, .removed = removing});
    }
  }
  return found;
}

}  // namespace detail

}  // namespace qel::modules
