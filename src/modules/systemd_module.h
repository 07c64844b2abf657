#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "exec/command.h"
#include "exec/trace_sink.h"
#include "modules/change_record.h"
#include "util/error.h"

namespace qel::modules {

// What systemd says of a unit at one moment (`systemctl show`); a property it does not know, as an
// older systemd does not count restarts, is empty.
struct UnitConditions {
  std::string activeState{};
  std::string subState{};
  std::string result{};
  std::string restarts{};
  std::string activeSince{};

  // How often systemd restarted the unit by itself since it was last started; 0 when it names no
  // number.
  long automaticRestarts() const;
};

// The conditions that the "Name=value" lines of `systemctl show` hold.
UnitConditions parseUnitConditions(std::string_view output);

// What a start asked of a unit did: the change, as apply reports it, and whether the unit was
// started (or, in a dry run, would be) rather than found running.
struct [[nodiscard]] ServiceStart {
  Change change;
  bool started = false;
};

// Brings one systemd unit to a wanted condition. Enabling and starting act only when systemctl says
// they are needed; a restart always acts. The checks are queries, which a dry run runs too, and the
// actions are what its executor only describes.
struct SystemdModule {
  std::shared_ptr<exec::Executor> exec;
  std::shared_ptr<exec::TraceSink> debug;
  // Told of the unit's conditions that change: "inactive -> active", "disabled -> enabled".
  std::shared_ptr<ChangeRecorder> changes;

  // Reloads the manager configuration when daemonReload is set and systemd does not say that the
  // unit is up to date (never a change), enables the unit when enabled is set, then starts it for
  // state "started" or restarts it for "restarted"; any other state leaves the running condition
  // alone. The first failure ends the call unchanged.
  Change apply(std::stop_token stop, const std::string& name, bool daemonReload,
               const std::string& state, bool enabled) const;
  // apply with the daemon reload, state "started" and enabled, telling whether it started the unit.
  ServiceStart startEnabled(std::stop_token stop, const std::string& name) const;
  // What systemd says of the unit now: a query, which a dry run runs too, and no change.
  Expected<UnitConditions> conditions(std::stop_token stop, const std::string& name) const;
  // Restarts the unit, always a change; the recorded change names the steps that asked for it.
  Change restart(std::stop_token stop, const std::string& name,
                 std::vector<std::string> triggeredBy) const;

 private:
  ServiceStart applyTracked(std::stop_token stop, const std::string& name, bool daemonReload,
                            const std::string& state, bool enabled,
                            std::vector<std::string> triggeredBy) const;
};

}  // namespace qel::modules
