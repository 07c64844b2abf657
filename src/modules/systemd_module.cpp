#include "modules/systemd_module.h"

#include <cstdlib>

#include "exec/quoting.h"
#include "util/strings.h"

namespace qel::modules {
namespace {

// Runs a check (a query, also in a dry run) and, when it does not answer with success, the action.
// The outcome is whether the action ran or, in a dry run, would run, with the check's own run error
// returned as it is and the action's failure shaped by commandError.
Change ensure(std::stop_token stop, exec::Executor& exec, const exec::Command& check,
              const exec::Command& action, const std::string& actionName) {
  exec::Outcome checked = exec.run(stop, check);
  if (checked.error) return {.error = checked.error};
  if (checked.result.ok()) return {};
  if (Error error = exec::commandError(actionName, exec.run(stop, action))) return {.error = error};
  return {.changed = true};
}

// Whether the manager's view of the unit may be out of date. Only a plain "no" spares the reload: a
// systemd without the property answers nothing, one without --value fails, and a query that cannot
// run at all leaves the reload to report the same trouble.
bool needsDaemonReload(std::stop_token stop, exec::Executor& exec, const std::string& name) {
  exec::Outcome answer = exec.run(
      stop,
      exec::query(exec::cmd("systemctl", "show", "--property=NeedDaemonReload", "--value", name)));
  // Trimming removes the line feed after the answer: "no\n" gives false, while "yes\n" and an
  // empty answer give true.
  return answer.error || !answer.result.ok() || trimSpace(answer.result.standardOutput) != "no";
}

}  // namespace

// The whole text must be a positive number: "3" gives 3, but "", "3x" and "-1" give 0. A number
// too large for long comes back from strtol as LONG_MAX.
long UnitConditions::automaticRestarts() const {
  char* end = nullptr;
  const long count = std::strtol(restarts.c_str(), &end, 10);
  return end != restarts.c_str() && *end == '\0' && count > 0 ? count : 0;
}

// Properties are recognised by name, so the order of the lines does not matter. Unknown names are
// ignored, and of repeated ones the last wins.
UnitConditions parseUnitConditions(std::string_view output) {
  UnitConditions conditions;
  for (const std::string& line : split(output, '\n')) {
    // Only the first equals sign separates, so a value may contain more of them.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string_view name = std::string_view(line).substr(0, equals);
    // A carriage return left in the value would defeat comparisons, and automaticRestarts would
    // read "3\r" as 0.
    const std::string value(trimRight(std::string_view(line).substr(equals + 1), "\r"));
    if (name == "ActiveState") conditions.activeState = value;
    if (name == "SubState") conditions.subState = value;
    if (name == "Result") conditions.result = value;
    if (name == "NRestarts") conditions.restarts = value;
    if (name == "ActiveEnterTimestampMonotonic") conditions.activeSince = value;
  }
  return conditions;
}

Expected<UnitConditions> SystemdModule::conditions(std::stop_token stop,
                                                   const std::string& name) const {
  exec::Outcome shown = exec->run(
      stop,
      exec::query(exec::cmd(
          "systemctl", "show",
          "--property=ActiveState,SubState,Result,NRestarts,ActiveEnterTimestampMonotonic", name)));
  if (Error error = exec::commandError("systemctl show " + name, shown)) return fail(error);
  return parseUnitConditions(shown.result.standardOutput);
}

Change SystemdModule::apply(std::stop_token stop, const std::string& name, bool daemonReload,
                            const std::string& state, bool enabled) const {
  return applyTracked(stop, name, daemonReload, state, enabled, {}).change;
}

ServiceStart SystemdModule::startEnabled(std::stop_token stop, const std::string& name) const {
  return applyTracked(stop, name, true, "started", true, {});
}

// Neither reloads nor enables: systemd restarts the unit with the configuration it has already
// loaded.
Change SystemdModule::restart(std::stop_token stop, const std::string& name,
                              std::vector<std::string> triggeredBy) const {
  return applyTracked(stop, name, false, "restarted", false, std::move(triggeredBy)).change;
}

ServiceStart SystemdModule::applyTracked(std::stop_token stop, const std::string& name,
                                         bool daemonReload, const std::string& state, bool enabled,
                                         std::vector<std::string> triggeredBy) const {
  exec::traceOrNone(debug)->module(
      "system-service",
      {{"name", name}, {"daemon_reload", daemonReload}, {"state", state}, {"enabled", enabled}});
  ServiceChange record{.name = name, .triggeredBy = std::move(triggeredBy)};
  if (daemonReload && needsDaemonReload(stop, *exec, name)) {
    if (Error error = exec::commandError(
            "systemctl daemon-reload", exec->run(stop, exec::cmd("systemctl", "daemon-reload")))) {
      return {.change = {false, error}};
    }
  }
  if (enabled) {
    Change enable =
        ensure(stop, *exec, exec::query(exec::cmd("systemctl", "is-enabled", "--quiet", name)),
               exec::cmd("systemctl", "enable", name), "systemctl enable " + name);
    if (enable.error) return {.change = {false, enable.error}};
    if (enable.changed) record.enabled = StateChange{.from = "disabled", .to = "enabled"};
  }
  if (state == "started") {
    Change start =
        ensure(stop, *exec, exec::query(exec::cmd("systemctl", "is-active", "--quiet", name)),
               exec::cmd("systemctl", "start", name), "systemctl start " + name);
    if (start.error) return {.change = {false, start.error}};
    if (start.changed) record.active = StateChange{.from = "inactive", .to = "active"};
  } else if (state == "restarted") {
    if (Error error =
            exec::commandError("systemctl restart " + name,
                               exec->run(stop, exec::cmd("systemctl", "restart", name)))) {
      return {.change = {false, error}};
    }
    record.active = StateChange{.from = "active", .to = "restarted"};
  }
  const bool changed = record.active || record.enabled;
  const bool started = record.active && record.active->from == "inactive";
  if (changed && changes) changes->service(std::move(record));
  return {.change = {changed, {}}, .started = started};
}

}  // namespace qel::modules
