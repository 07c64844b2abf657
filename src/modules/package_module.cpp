#include "modules/package_module.h"

#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>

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
  std::optional<NamedCommand> command = manageCommand(platform, names, state, dryRun);
  if (!command) return {false, unsupportedFamily(platform)};
  if (dryRun) {
    // A simulation that fails tells only that the run cannot be foreseen here; it fails nothing.
    exec::Outcome simulated = exec->run(stop, exec::query(argsOnly(std::move(command->args))));
    if (simulated.error) return {false, simulated.error};
    return {detail::simulationChanged(simulated.result), {}};
  }
  exec::Outcome outcome = run(stop, command->name, argsOnly(std::move(command->args)));
  return {detail::packageCommandChanged(outcome.result), outcome.error};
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

}  // namespace detail

}  // namespace qel::modules
