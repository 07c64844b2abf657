/*
 * Brings one systemd unit up in order: start, restart if something asks for it, health gate. The
 * start step passes on whether it started the unit and how often systemd restarted it; these and
 * ctx.updatedSteps decide the rest. Health settings are read first, so an error there returns
 * before the unit is touched.
 */
#include "install/service_steps.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "install/health_gate.h"

namespace qel::install {
namespace {

constexpr const char* kRestartOnChange = "qeli_restart_on_change";

}  // namespace

Error startService(Context& ctx, const ServiceSteps& service) {
  Expected<HealthSettings> health = healthSettings(ctx.vars);
  if (!health) return health.error();
  bool started = false;
  long crashes = 0;
  Error error = ctx.step(service.startStep, [&] {
    modules::ServiceStart start = ctx.modules.systemd.startEnabled(ctx.stop, service.unit);
    started = start.started;
    // A unit started just now skips the crash query, so crashes stays 0.
    if (start.change.error || started) return start.change;
    // A unit that crashes and comes back looks active whenever it is asked, so the start finds
    // nothing to do; only a restart and the watch after it tell whether it stays up.
    Expected<modules::UnitConditions> running =
        ctx.modules.systemd.conditions(ctx.stop, service.unit);
    if (!running) return Change{.changed = start.change.changed, .error = running.error()};
    crashes = running->automaticRestarts();
    return start.change;
  });
  if (error) return error;
  bool restarted = false;
  // A fresh start has already loaded every update, so it leaves no triggers and no second start
  // follows.
  std::vector<std::string> triggers =
      started ? std::vector<std::string>()
              : detail::triggersAmong(service.restartTriggers, ctx.updatedSteps);
  // A crash count alone is enough for a restart: with 3 and no updated steps, the only trigger is
  // "systemd restarted it 3 times".
  if (crashes > 0) triggers.push_back(fmt::format("systemd restarted it {} times", crashes));
  if (!triggers.empty() && ctx.vars.boolDefault(kRestartOnChange, true)) {
    error = ctx.step(service.restartStep,
                     [&] { return ctx.modules.systemd.restart(ctx.stop, service.unit, triggers); });
    if (error) return error;
    restarted = true;
  } else if (!triggers.empty()) {
    ctx.note(fmt::format("restart needed: {} ({})", service.unit, fmt::join(triggers, ", ")),
             {{events::kRestartNeededField, service.unit}});
  }
  // A unit left running untouched is not gated, even when a restart was only noted; a wait of 0
  // turns the gate off.
  if (!(started || restarted) || health->wait.count() == 0) return {};
  if (ctx.dryRun()) {
    ctx.skippedInDryRun(service.gateStep);
    return {};
  }
  return ctx.step(service.gateStep, [&] { return holdHealthGate(ctx, service.unit, *health); });
}

namespace detail {

// Walking updated rather than triggers gives run order: triggers {a, b} with updated {b, c, b, a}
// yield {b, a}.
std::vector<std::string> triggersAmong(const std::vector<std::string>& triggers,
                                       const std::vector<std::string>& updated) {
  std::vector<std::string> among;
  for (const std::string& step : updated) {
    if (std::ranges::find(triggers, step) != triggers.end() &&
        std::ranges::find(among, step) == among.end()) {
      among.push_back(step);
    }
  }
  return among;
}

}  // namespace detail

}  // namespace qel::install
