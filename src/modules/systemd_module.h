#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "exec/command.h"
#include "exec/debugger.h"
#include "util/error.h"

namespace qel::modules {

// Brings one systemd unit to a wanted condition. Enabling and starting act only when systemctl says
// they are needed; a restart always acts. There is no dry-run switch of its own: an executor in a
// dry run answers every check with success, so nothing but a restart counts as a change.
struct SystemdModule {
  std::shared_ptr<exec::Executor> exec;
  std::shared_ptr<exec::Debugger> debug;

  // Reloads the manager configuration when daemonReload is set and systemd does not say that the
  // unit is up to date (never a change), enables the unit when enabled is set, then starts it for
  // state "started" or restarts it for "restarted"; any other state leaves the running condition
  // alone. The first failure ends the call unchanged.
  Change apply(std::stop_token stop, const std::string& name, bool daemonReload,
               const std::string& state, bool enabled) const;
};

}  // namespace qel::modules
