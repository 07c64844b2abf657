// systemd's systemctl on the fake target.

#include "support/fake_target.h"

#include <fmt/format.h>

#include "support/fake_target_replies.h"
#include "util/strings.h"

namespace qel::testing {

using namespace fake_target;

bool FakeTarget::unitKnown(const std::string& unit) const {
  // A unit exists only once the package of the same name is in packages, so starting mervanth-node
  // before that fails.
  return (unit == "mervanth-server" || unit == "mervanth-node" || unit == "firewalld") &&
         packages.contains(unit);
}

exec::Outcome FakeTarget::systemctl(const std::vector<std::string>& args) {
  if (args == std::vector<std::string>{"systemctl", "daemon-reload"}) {
    ++daemonReloads;
    // From here on NeedDaemonReload answers "no" for each unit, until something adds one to the
    // set again.
    unitsNeedingReload.clear();
    return answered("");
  }
  // systemd answers "no" also for a unit it does not know.
  if (args.size() == 5 && args[1] == "show" && args[2] == "--property=NeedDaemonReload" &&
      args[3] == "--value") {
    return answered(unitsNeedingReload.contains(args[4]) ? "yes\n" : "no\n");
  }
  // The answer is in the exit code alone: 0 for yes, otherwise 1 here and 3 for is-active below.
  if (args.size() == 4 && args[2] == "--quiet" && args[1] == "is-enabled") {
    return answered("", "", enabledUnits.contains(args[3]) ? 0 : 1);
  }
  if (args.size() == 4 && args[2] == "--quiet" && args[1] == "is-active") {
    return answered("", "", activeUnits.contains(args[3]) ? 0 : 3);
  }
  if (args.size() == 4 && args[1] == "show" &&
      args[2] == "--property=ActiveState,SubState,Result,NRestarts,ActiveEnterTimestampMonotonic") {
    return unitConditions(args[3]);
  }
  // An unknown unit fails this condition and, as restart is not handled further down, ends in
  // unrecognised.
  if (args.size() == 3 && args[1] == "restart" && unitKnown(args[2])) {
    ++restartedUnits[args[2]];
    // Forgetting the automatic restarts brings NRestarts back to 0, while the count in
    // restartedUnits moves the unit's activation time on.
    automaticRestarts.erase(args[2]);
    activeUnits.insert(args[2]);
    return answered("");
  }
  if (args.size() == 3 && (args[1] == "enable" || args[1] == "start")) {
    const std::string& unit = args[2];
    // The two verbs fail differently for an unknown unit: enable with exit code 1, start with 5,
    // each with its own message.
    if (!unitKnown(unit)) {
      return args[1] == "enable"
                 ? answered(
                       "",
                       "Failed to enable unit: Unit file " + unit + ".service does not exist.\n", 1)
                 : answered("",
                            "Failed to start " + unit + ".service: Unit " + unit +
                                ".service not found.\n",
                            5);
    }
    (args[1] == "enable" ? enabledUnits : activeUnits).insert(unit);
    // Enabling does not activate a unit, nor does starting enable it. Neither touches
    // restartedUnits, so a start leaves the activation time that unitConditions derives from it
    // unchanged.
    return answered("");
  }
  return unrecognised(args);
}

// What systemd says of a unit: one that stays as it is, active or not, or one that died.
exec::Outcome FakeTarget::unitConditions(const std::string& unit) const {
  // This goes before activeUnits, so a dying unit shows as failed even after a restart has put it
  // among the active ones.
  if (dyingUnits.contains(unit)) {
    return answered(
        "ActiveState=failed\nSubState=failed\nResult=exit-code\nNRestarts=0\n"
        "ActiveEnterTimestampMonotonic=0\n");
  }
  const bool active = activeUnits.contains(unit);
  auto restarted = restartedUnits.find(unit);
  auto crashes = automaticRestarts.find(unit);
  // The activation time is 1000 plus the number of explicit restarts: 1000 for an active unit
  // never restarted, 1002 after two restarts, 0 for an inactive one. A changed value thus tells a
  // new activation from the old one.
  return answered(
      fmt::format("ActiveState={}\nSubState={}\nResult=success\nNRestarts={}\n"
                  "ActiveEnterTimestampMonotonic={}\n",
                  active ? "active" : "inactive", active ? "running" : "dead",
                  crashes == automaticRestarts.end() ? 0 : crashes->second,
                  active ? 1000 + (restarted == restartedUnits.end() ? 0 : restarted->second) : 0));
}

}  // namespace qel::testing
