/*
 * Probes the host keys of all targets, shows them in a table and adds the new ones to the
 * known-hosts files once that is allowed. checkHostKeys drives the steps in a fixed order:
 * probeAll collects the keys, changedTargets can refuse the whole check, NewKeys gathers the lines
 * to add, and only then are they written. Writing needs either acceptNew or a yes from ask. The
 * text returned tells what was added and is empty when there was nothing to add.
 */
#include "run/host_keys/host_key_check.h"

#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "exec/local_executor.h"
#include "run/deployment_schedule.h"
#include "run/host_keys/host_key_probe.h"
#include "run/host_keys/host_key_table.h"
#include "run/host_keys/known_hosts_file.h"
#include "util/cancel.h"
#include "util/strings.h"

namespace qel::run {
namespace {

// So many names an error line spells out; the table has every one.
constexpr std::size_t kNamesShown = 10;

std::string namesOf(const std::vector<std::string>& names) {
  if (names.size() <= kNamesShown) return join(names, ", ");
  // With 12 names this gives the first 10, then "and 2 more".
  std::vector<std::string> shown(names.begin(), names.begin() + kNamesShown);
  return fmt::format("{} and {} more", join(shown, ", "), names.size() - kNamesShown);
}

std::string keysText(std::size_t count) {
  return fmt::format("{} new host key{}", count, count == 1 ? "" : "s");
}

// The new keys to add, as lines per known-hosts file, each key once per name and file.
class NewKeys {
 public:
  void add(const TargetHostKeys& target) {
    const ClientSettings& client = target.client;
    // Without a user file there is nowhere to add keys, so this target's new keys are not counted.
    if (client.userKnownHostsFiles.empty()) return;
    const std::string& file = client.userKnownHostsFiles.front();
    const std::string name = knownHostsName(client);
    bool added = false;
    for (const TargetHostKeys::OfferedKey& offered : target.keys) {
      if (offered.state != KeyState::kNew) continue;
      // Two targets may reach one host under the same name: the second then adds no line, and
      // unless it has another key of its own it is missing from targets() too.
      if (!seen_.emplace(file, name, offered.key.type, offered.key.blob).second) continue;
      // Asked before operator[] creates the entry, so files_ holds each file once, in order of
      // first use.
      if (!linesByFile_.contains(file)) files_.push_back(file);
      linesByFile_[file].push_back(knownHostsLine(name, offered.key, client.hashKnownHosts));
      ++count_;
      added = true;
    }
    if (added) targets_.push_back(target.target);
  }

  std::size_t count() const { return count_; }
  const std::vector<std::string>& targets() const { return targets_; }
  std::string files() const { return join(files_, ", "); }

  Error write() const {
    for (const std::string& file : files_) {
      // Ends at the first file that fails; lines already added to earlier files stay there.
      if (Error error = appendKnownHosts(file, linesByFile_.at(file))) {
        return Error::wrap("add new host keys", error);
      }
    }
    return {};
  }

 private:
  std::set<std::tuple<std::string, std::string, std::string, std::string>> seen_;
  std::vector<std::string> files_;
  std::map<std::string, std::vector<std::string>> linesByFile_;
  std::vector<std::string> targets_;
  std::size_t count_ = 0;
};

// Every target probed, up to kHostKeyProbesAtOnce side by side; the first failure in target order.
Expected<std::vector<TargetHostKeys>> probeAll(const std::stop_token& stop,
                                               const std::vector<HostKeyTarget>& targets) {
  // One slot per target, written by the one worker that took it, so the slots need no lock. A slot
  // is empty until its probe has ended.
  std::vector<std::optional<Expected<TargetHostKeys>>> probed(targets.size());
  exec::LocalExecutor local;
  // A single batch whose budget is never exceeded, because the work below returns false even for a
  // failed probe. The other probes go on, and the errors are read from the slots afterwards.
  DeploymentSchedule schedule({targets.size()}, kHostKeyProbesAtOnce, targets.size());
  schedule.run([](std::size_t) {},
               [&](std::size_t i) {
                 probed[i] = probeHostKeys(stop, local, targets[i].name, targets[i].ssh);
                 return false;
               },
               [&] { return stop.stop_requested(); });
  // Has to come before the loop, which dereferences every slot: after a stop, some targets may not
  // have been taken. Without one, run has taken them all and joined its workers, so every slot is
  // filled.
  if (stop.stop_requested()) return fail(kCancelled);
  std::vector<TargetHostKeys> found;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!*probed[i]) {
      return fail(Error::wrap("check host keys of " + targets[i].name, probed[i]->error()));
    }
    found.push_back(std::move(**probed[i]));
  }
  return found;
}

std::vector<std::string> changedTargets(const std::vector<TargetHostKeys>& found) {
  std::vector<std::string> changed;
  for (const TargetHostKeys& target : found) {
    for (const TargetHostKeys::OfferedKey& offered : target.keys) {
      if (offered.state != KeyState::kChanged) continue;
      changed.push_back(target.target);
      // One changed key is enough; going on could name the target twice.
      break;
    }
  }
  return changed;
}

}  // namespace

Expected<std::string> checkHostKeys(std::stop_token stop, const std::vector<HostKeyTarget>& targets,
                                    const HostKeyOptions& options) {
  if (!options.wanted() || targets.empty()) return std::string();
  Expected<std::vector<TargetHostKeys>> found = probeAll(stop, targets);
  if (!found) return fail(found.error());
  std::ostream& table = options.table != nullptr ? *options.table : std::cerr;
  // Written before any decision, so the table is there for a refusal as well, and flushed so that
  // it shows ahead of the question.
  table << hostKeyTable(*found) << std::flush;

  // Comes before the new keys are gathered and holds under acceptNew too: one changed host keeps
  // the new keys of all the others from being written.
  if (std::vector<std::string> changed = changedTargets(*found); !changed.empty()) {
    return fail(Error(fmt::format(
        "host key changed on {}: nothing was written; find out why the host's key changed, then "
        "remove the old key with ssh-keygen -R",
        namesOf(changed))));
  }
  NewKeys keys;
  for (const TargetHostKeys& target : *found) keys.add(target);
  // Also the way out when every offered key is known or unused; nobody is asked then.
  if (keys.count() == 0) return std::string();
  if (!options.acceptNew) {
    const std::string what =
        fmt::format("{} on {}", keysText(keys.count()), namesOf(keys.targets()));
    // With nobody to ask, new keys end the check with an error that names the options to use.
    if (!options.ask) {
      return fail(Error(what + ": confirm them at a terminal with -check-host-keys, or add them "
                               "with -accept-new-host-keys"));
    }
    if (!options.ask(stop,
                     fmt::format("add {} to {}? [y/N] ", keysText(keys.count()), keys.files()))) {
      // Once a stop was requested, a missing yes is reported as a cancellation, not as a refusal.
      if (stop.stop_requested()) return fail(kCancelled);
      return fail(Error(what + " not added"));
    }
  }
  if (Error error = keys.write()) return fail(error);
  return fmt::format("added {} to {}", keysText(keys.count()), keys.files());
}

}  // namespace qel::run
