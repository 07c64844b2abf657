#include "install/health_gate.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "exec/command.h"
#include "modules/text_lines.h"
#include "trace/masked_line.h"
#include "trace/secret_learner.h"
#include "util/cancel.h"
#include "util/duration.h"
#include "util/strings.h"

namespace qel::install {
namespace {

constexpr const char* kWaitVar = "qeli_health_wait";
constexpr const char* kCommandVar = "qeli_health_command";
constexpr const char* kTimeoutVar = "qeli_health_timeout";
constexpr std::chrono::seconds kDefaultWait{5};
constexpr std::chrono::seconds kDefaultTimeout{60};
// A health command that ignores the end of its time limit is killed this much later.
constexpr const char* kKillAfter = "5s";
constexpr const char* kJournalLines = "20";

using std::chrono::milliseconds;

// The duration that variable name holds, fallback when it is unset or null; an unreadable one is
// refused with the name and what names its owner.
Expected<milliseconds> durationVar(const config::Vars& vars, const char* name,
                                   milliseconds fallback, const std::string& owner) {
  const Value* value = vars.find(name);
  if (!value || value->isNull()) return fallback;
  Expected<milliseconds> duration = parseDuration(vars.string(name));
  if (!duration) return fail(Error::wrap(name + owner, duration.error()));
  return duration;
}

Expected<HealthSettings> readSettings(const config::Vars& vars, const std::string& owner) {
  Expected<milliseconds> wait = durationVar(vars, kWaitVar, kDefaultWait, owner);
  if (!wait) return fail(wait.error());
  Expected<milliseconds> timeout = durationVar(vars, kTimeoutVar, kDefaultTimeout, owner);
  if (!timeout) return fail(timeout.error());
  return HealthSettings{
      .wait = *wait, .command = vars.string(kCommandVar), .commandTimeout = *timeout};
}

std::string wholeSeconds(milliseconds elapsed) {
  return formatDuration(std::chrono::duration_cast<std::chrono::seconds>(elapsed));
}

// A setting as the operator may have written it: in whole seconds where it has no fraction.
std::string shownSetting(milliseconds setting) {
  return setting.count() % 1000 == 0 ? wholeSeconds(setting) : fmt::format("{}ms", setting.count());
}

// The duration as timeout(1) takes it, to the millisecond.
std::string timeoutArgument(milliseconds limit) {
  return fmt::format("{}.{:03}s", limit.count() / 1000, limit.count() % 1000);
}

// The lines of a target's output as the report may show them: masked with the secrets the
// component's variables hold, and the values of sensitive keys in key=value lines.
std::vector<std::string> maskedLines(const Context& ctx, const std::string& text) {
  auto secrets = std::make_shared<trace::LearnedSecrets>();
  trace::SecretLearner(secrets).learnEntries(ctx.vars.entries());
  std::vector<std::string> lines;
  for (const std::string& line : modules::splitLines(text)) {
    lines.push_back(trace::maskLine(trimRight(line, "\r"), *secrets));
  }
  return lines;
}

// The unit's last journal lines; what journalctl said instead when it could not show them.
std::vector<std::string> journal(Context& ctx, const std::string& unit) {
  exec::Outcome shown = ctx.modules.exec->run(
      ctx.stop,
      exec::query(exec::cmd("journalctl", "-u", unit, "-n", kJournalLines, "--no-pager")));
  if (shown.error) return {"journalctl: " + shown.error.message()};
  return maskedLines(ctx, shown.result.standardOutput + shown.result.standardError);
}

Change watchUnit(Context& ctx, const std::string& unit, milliseconds wait) {
  const auto began = std::chrono::steady_clock::now();
  const auto deadline = began + wait;
  Expected<modules::UnitConditions> first = ctx.modules.systemd.conditions(ctx.stop, unit);
  if (!first) return {.error = first.error()};
  modules::UnitConditions now = *first;
  for (;;) {
    const auto at = std::chrono::steady_clock::now();
    std::string failure = detail::unitFailure(unit, *first, now,
                                              std::chrono::duration_cast<milliseconds>(at - began));
    if (!failure.empty()) {
      ctx.stepOutput = journal(ctx, unit);
      return {.error = Error(failure)};
    }
    if (at >= deadline) return {};
    const auto pause = std::min(
        ctx.healthPause, std::chrono::duration_cast<milliseconds>(deadline - at + milliseconds(1)));
    if (sleepFor(ctx.stop, pause)) return {.error = kCancelled};
    Expected<modules::UnitConditions> next = ctx.modules.systemd.conditions(ctx.stop, unit);
    if (!next) return {.error = next.error()};
    now = *next;
  }
}

Change runHealthCommand(Context& ctx, const HealthSettings& settings) {
  if (ctx.stop.stop_requested()) return {.error = kCancelled};
  exec::Outcome ran = ctx.modules.exec->run(
      ctx.stop, exec::cmd("timeout", "-k", kKillAfter, timeoutArgument(settings.commandTimeout),
                          "/bin/sh", "-c", settings.command));
  if (ran.error) return {.error = Error::wrap(kCommandVar, ran.error)};
  const exec::Result& result = ran.result;
  if (result.ok()) return {};
  ctx.stepOutput = maskedLines(ctx, result.standardOutput + result.standardError);
  // timeout(1) ends with 124 when the limit ran out, and 137 when it had to kill.
  if (result.exitCode == 124 || result.exitCode == 137) {
    return {.error = Error(fmt::format("{} did not finish within {}", kCommandVar,
                                       shownSetting(settings.commandTimeout)))};
  }
  return {.error = Error(fmt::format("{} failed with exit code {}", kCommandVar, result.exitCode))};
}

}  // namespace

Expected<HealthSettings> healthSettings(const config::Vars& vars) { return readSettings(vars, ""); }

Error refuseHealthSettings(const config::Vars& vars, const std::string& target) {
  Expected<HealthSettings> settings = readSettings(vars, " of target " + target);
  return settings ? Error() : settings.error();
}

Change holdHealthGate(Context& ctx, const std::string& unit, const HealthSettings& settings) {
  exec::traceOrNone(ctx.debug)->module(
      "health-gate",
      {{"name", unit}, {"wait", shownSetting(settings.wait)}, {"command", settings.command}});
  Change watched = watchUnit(ctx, unit, settings.wait);
  if (watched.error || settings.command.empty()) return watched;
  return runHealthCommand(ctx, settings);
}

namespace detail {

std::string unitFailure(const std::string& unit, const modules::UnitConditions& first,
                        const modules::UnitConditions& now, milliseconds elapsed) {
  const std::string after = wholeSeconds(elapsed);
  if (now.activeState != "active") {
    // Why it left: systemd's result when it names a failure, else where the unit is now.
    const std::string& why =
        !now.result.empty() && now.result != "success" ? now.result : now.subState;
    return fmt::format("{} left active after {} ({}, {})", unit, after, now.activeState, why);
  }
  if (now.restarts != first.restarts) {
    return fmt::format("{} was restarted by systemd within {} (restarts {} -> {})", unit, after,
                       first.restarts, now.restarts);
  }
  if (now.activeSince != first.activeSince) {
    return fmt::format("{} was started again within {}", unit, after);
  }
  return {};
}

}  // namespace detail

}  // namespace qel::install
