#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trace/learned_secrets.h"
#include "util/unified_diff.h"

namespace qel::modules {

// What changed about one file or directory: its content as the hunks of a unified diff, whether it
// is new, and its mode or owner as "before -> after" (empty when they stay).
struct FileChange {
  std::string path{};
  bool created = false;
  bool directory = false;
  std::string mode{};
  std::string owner{};
  std::vector<DiffHunk> hunks{};
};

// A package installed or removed, with the version the package manager named (empty when it named
// none).
struct PackageChange {
  std::string name{};
  std::string version{};
  bool removed = false;
  // The version that an upgrade or a downgrade replaced; empty for a package new to the target.
  std::string previousVersion{};
};

struct StateChange {
  std::string from{};
  std::string to{};
};

// A service's running and boot conditions, where they change.
struct ServiceChange {
  std::string name{};
  std::optional<StateChange> active{};
  std::optional<StateChange> enabled{};
  // The steps whose changes the service had to load, for a restart they asked for.
  std::vector<std::string> triggeredBy{};
};

// A port or rule added to the firewall, and the configurations it is added to ("runtime",
// "permanent").
struct FirewallChange {
  std::string item{};
  std::vector<std::string> configurations{};
};

// The change one step made or, in a dry run, would make. created names keys imported and key
// material made, never their content.
struct StepDiff {
  std::vector<FileChange> files{};
  std::vector<PackageChange> packages{};
  std::vector<ServiceChange> services{};
  std::vector<FirewallChange> firewall{};
  std::vector<std::string> created{};

  bool empty() const;
};

// Collects what the steps on one target change, one step at a time. Every text comes out of take()
// masked: the secrets the run has learned, the values of sensitive keys in key=value lines and the
// credentials in URLs show as ***. The modules record only when they are given a recorder.
class ChangeRecorder {
 public:
  explicit ChangeRecorder(std::shared_ptr<trace::LearnedSecrets> secrets)
      : secrets_(std::move(secrets)) {}

  // A file written with after; before is its content until then, none when it did not exist.
  void file(const std::string& path, const std::optional<std::string>& before,
            std::string_view after);
  void directory(const std::string& path);
  // The owner as "user:group"; an empty from (a path still to be made) shows only the new one.
  void owner(const std::string& path, StateChange owner);
  void package(PackageChange change) { diff_.packages.push_back(std::move(change)); }
  void service(ServiceChange change) { diff_.services.push_back(std::move(change)); }
  void firewall(FirewallChange change) { diff_.firewall.push_back(std::move(change)); }
  void created(std::string what) { diff_.created.push_back(std::move(what)); }

  // What was recorded since the last call, masked; the recorder starts over empty.
  StepDiff take();

 private:
  std::shared_ptr<trace::LearnedSecrets> secrets_;
  StepDiff diff_;
};

}  // namespace qel::modules
