#include "modules/package_module.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <re2/re2.h>

#include "exec/quoting.h"
#include "util/retry.h"
#include "util/strings.h"

namespace qel::modules {
namespace {

using namespace std::chrono_literals;

constexpr auto kDefaultRetryDelay = 2s;
constexpr int kAttempts = 3;

constexpr std::array<std::string_view, 7> kTransientPhrases = {
    "curl error",        "tls connect error",    "temporary failure",   "connection reset",
    "could not resolve", "connection timed out", "timeout was reached",
};

// Some of these are errors of the package manager; they travel as errors beside the verdict.
constexpr std::array<std::string_view, 11> kUnchangedPhrases = {
    "0 upgraded, 0 newly installed",
    "0 upgraded, 0 newly installed, 0 to remove",
    "0 newly installed, 0 to remove",
    "nothing to do",
    "nothing to do.",
    "nothing provides",
    "already installed",
    "no packages marked for removal",
    "no packages removed",
    "no match for argument",
    "package is not installed",
};

// What dnf and zypper say when their transaction installed or removed a package, which outweighs
// an "already installed" about another package of the same command.
constexpr std::array<std::string_view, 4> kTransactionPhrases = {
    "installed:\n",
    "removed:\n",
    "installing: ",
    "removing: ",
};

// What each package manager says when a simulated transaction would do nothing.
constexpr std::array<std::string_view, 3> kNothingToDoPhrases = {
    "0 upgraded, 0 newly installed",
    "nothing to do",
    "no packages marked for removal",
};

bool containsAny(std::string_view text, auto phrases) {
  for (std::string_view phrase : phrases) {
    if (contains(text, phrase)) return true;
  }
  return false;
}

ValueMap platformParams(const platform::PlatformInfo& platform) {
  return {
      {"os_family", platform.osFamily},
      {"distribution", platform.distribution},
      {"major", platform.distributionMajorVersion},
  };
}

Error unsupportedFamily(const platform::PlatformInfo& platform) {
  return Error(fmt::format("unsupported OS family for package module: {}", platform.osFamily));
}

// A package command and the name that its failures carry.
struct NamedCommand {
  std::vector<std::string> args;
  std::string name;
};

std::optional<NamedCommand> refreshCommand(const platform::PlatformInfo& platform) {
  if (platform.osFamily == "Suse") {
    return NamedCommand{{"zypper", "-n", "refresh"}, "zypper refresh"};
  }
  if (platform.osFamily == "Debian") {
    return NamedCommand{{"apt-get", "update", "--error-on=any"}, "apt-get update"};
  }
  if (platform.osFamily == "RedHat") {
    std::string manager = detail::redHatPackageManager(platform);
    return NamedCommand{{manager, "-y", "makecache"}, manager + " makecache"};
  }
  return std::nullopt;
}

// The install or removal, or with simulate the package manager's own simulation of it.
std::optional<NamedCommand> manageCommand(const platform::PlatformInfo& platform,
                                          const std::vector<std::string>& names,
                                          const std::string& state, bool simulate) {
  const std::string verb = state == "absent" ? "remove" : "install";
  std::vector<std::string> args;
  if (platform.osFamily == "Suse") {
    args = {"zypper", "-n", verb};
    if (simulate) args.emplace_back("--dry-run");
  } else if (platform.osFamily == "Debian") {
    args = {"apt-get", simulate ? "-s" : "-y", verb};
  } else if (platform.osFamily == "RedHat") {
    args = {detail::redHatPackageManager(platform), simulate ? "--assumeno" : "-y", verb};
  } else {
    return std::nullopt;
  }
  std::string name = args.front() + " " + verb;
  args.insert(args.end(), names.begin(), names.end());
  return NamedCommand{std::move(args), std::move(name)};
}

exec::Command argsOnly(std::vector<std::string> args) {
  return exec::Command{std::move(args), {}, {}, std::nullopt};
}

}  // namespace

Change PackageModule::refresh(std::stop_token stop, const platform::PlatformInfo& platform) const {
  exec::debugOrNoop(debug)->module("package-refresh", platformParams(platform));

  std::optional<NamedCommand> command = refreshCommand(platform);
  if (!command) return {false, unsupportedFamily(platform)};
  exec::Outcome outcome = run(stop, command->name, argsOnly(std::move(command->args)));
  if (outcome.error) return {false, outcome.error};
  return {true, {}};
}

Change PackageModule::apply(std::stop_token stop, const platform::PlatformInfo& platform,
                            const std::vector<std::string>& names, const std::string& state) const {
  ValueMap params = platformParams(platform);
  params.emplace("names", Value::StringList(names));
  params.emplace("state", state);
  exec::debugOrNoop(debug)->module("package-manage", params);

  if (names.empty()) return {};
  const bool simulate = exec->dryRun();
  std::optional<NamedCommand> command = manageCommand(platform, names, state, simulate);
  if (!command) return {false, unsupportedFamily(platform)};
  Change change;
  exec::Outcome outcome;
  if (simulate) {
    // A simulation that fails tells only that the run cannot be foreseen here; it fails nothing.
    outcome = exec->run(stop, exec::query(argsOnly(std::move(command->args))));
    if (outcome.error) return {false, outcome.error};
    change.changed = detail::simulationChanged(outcome.result);
  } else {
    outcome = run(stop, command->name, argsOnly(std::move(command->args)));
    change = {detail::packageCommandChanged(outcome.result), outcome.error};
  }
  if (changes && change.changed) recordPackages(outcome.result, names, state);
  return change;
}

// What the package manager named, or else the packages asked for, without versions.
void PackageModule::recordPackages(const exec::Result& result,
                                   const std::vector<std::string>& names,
                                   const std::string& state) const {
  std::vector<PackageChange> named = detail::packageChanges(result.standardOutput);
  if (named.empty()) {
    for (const std::string& name : names) {
      named.push_back({.name = name, .removed = state == "absent"});
    }
  }
  for (PackageChange& package : named) changes->package(std::move(package));
}

exec::Outcome PackageModule::run(std::stop_token stop, const std::string& name,
                                 const exec::Command& command) const {
  const auto pause = retryDelay == 0ms ? std::chrono::milliseconds(kDefaultRetryDelay) : retryDelay;
  exec::Outcome last;
  Error interrupted = retry(stop, kAttempts, pause, [&](int) {
    last = exec->run(stop, command);
    last.error = exec::commandError(name, last);
    return last.error && detail::transientPackageError(last.result, last.error) ? Attempt::kAgain
                                                                                : Attempt::kFinal;
  });
  if (interrupted) last.error = interrupted;
  return last;
}

namespace detail {

std::string redHatPackageManager(const platform::PlatformInfo& platform) {
  return platform.distributionMajorVersion == "7" ? "yum" : "dnf";
}

bool transientPackageError(const exec::Result& result, const Error& error) {
  std::string text = toLower(result.standardOutput + "\n" + result.standardError + "\n" +
                             (error ? error.message() : std::string()));
  return containsAny(text, kTransientPhrases);
}

bool packageCommandChanged(const exec::Result& result) {
  const std::string text = toLower(result.standardOutput + "\n" + result.standardError);
  return containsAny(text, kTransactionPhrases) || !containsAny(text, kUnchangedPhrases);
}

bool simulationChanged(const exec::Result& result) {
  return !containsAny(toLower(result.standardOutput + "\n" + result.standardError),
                      kNothingToDoPhrases);
}

std::vector<PackageChange> packageChanges(std::string_view output) {
  // apt-get: "Inst name [old] (new Debian:12 [all])", "Remv name [version]", and in a real
  // transaction "Setting up name (version) ..." and "Removing name (version) ...".
  static const RE2 kAptInstall(R"(^(?:Inst|Setting up) (\S+) (?:\[[^\]]*\] )?\(([^\s)]+))");
  static const RE2 kAptRemove(R"(^(?:Remv (\S+)(?: \[(\S+)\])?|Removing (\S+) \((\S+)\)))");
  std::vector<PackageChange> found;
  auto add = [&found](PackageChange change) {
    if (std::ranges::find(found, change.name, &PackageChange::name) == found.end()) {
      found.push_back(std::move(change));
    }
  };
  // The section of dnf's table or zypper's list that the lines under way belong to.
  enum class Section { kNone, kTable, kList } section = Section::kNone;
  bool removing = false;
  for (const std::string& line : split(output, '\n')) {
    std::string name, version, removedName, removedVersion;
    if (RE2::PartialMatch(line, kAptInstall, &name, &version)) {
      add({.name = name, .version = version});
      continue;
    }
    if (RE2::PartialMatch(line, kAptRemove, &name, &version, &removedName, &removedVersion)) {
      add(name.empty()
              ? PackageChange{.name = removedName, .version = removedVersion, .removed = true}
              : PackageChange{.name = name, .version = version, .removed = true});
      continue;
    }
    const std::string lowered = toLower(trimSpace(line));
    if (lowered.ends_with(":") && !isSpace(line.front())) {
      // dnf and yum: "Installing:", "Upgrading:", "Installing dependencies:", "Removing:".
      // zypper: "The following 2 NEW packages are going to be installed:".
      removing = contains(lowered, "remov");
      const bool table = lowered.starts_with("install") || lowered.starts_with("upgrad") ||
                         lowered.starts_with("reinstall") || lowered.starts_with("remov");
      section = table                              ? Section::kTable
                : contains(lowered, "going to be") ? Section::kList
                                                   : Section::kNone;
      continue;
    }
    if (line.empty() || !isSpace(line.front())) {
      section = Section::kNone;
      continue;
    }
    std::vector<std::string> fields;
    for (const std::string& field : split(line, ' ')) {
      if (!trimSpace(field).empty()) fields.emplace_back(trimSpace(field));
    }
    if (section == Section::kTable && fields.size() >= 4) {
      // name, architecture, version, repository, size
      add({.name = fields[0], .version = fields[2], .removed = removing});
    } else if (section == Section::kList) {
      for (const std::string& field : fields) add({.name = field, .removed = removing});
    }
  }
  return found;
}

}  // namespace detail

}  // namespace qel::modules
