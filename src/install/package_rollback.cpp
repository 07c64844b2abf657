#include "install/package_rollback.h"

#include <algorithm>

#include <fmt/format.h>

#include "install/health_gate.h"

namespace qel::install {
namespace {

constexpr const char* kRollbackOnFailure = "qeli_rollback_on_failure";

}  // namespace

Expected<PackageRollback> PackageRollback::before(Context& ctx, const ProductPackage& package) {
  const bool enabled = ctx.vars.boolDefault(kRollbackOnFailure, false);
  if (!enabled || ctx.dryRun()) return PackageRollback(package.name, enabled, std::nullopt);
  Expected<std::optional<std::string>> installed =
      ctx.modules.package.installedVersion(ctx.stop, ctx.platform, package.name);
  if (!installed) return fail(installed.error());
  return PackageRollback(package.name, enabled, std::move(*installed));
}

Error PackageRollback::installed(Context& ctx, const std::string& installStep) {
  if (!enabled_ || ctx.dryRun() ||
      std::ranges::find(ctx.updatedSteps, installStep) == ctx.updatedSteps.end()) {
    return {};
  }
  Expected<std::optional<std::string>> now =
      ctx.modules.package.installedVersion(ctx.stop, ctx.platform, package_);
  if (!now) return now.error();
  after_ = std::move(*now);
  return {};
}

Error PackageRollback::afterFailedStart(Context& ctx, const ServiceSteps& service,
                                        Error failed) const {
  if (!failed) return failed;
  switch (
      detail::rollbackCase(enabled_, ctx.dryRun(), ctx.stop.stop_requested(), before_, after_)) {
    case detail::RollbackCase::kNone:
      return failed;
    case detail::RollbackCase::kFreshInstall:
      return Error::extend(failed,
                           fmt::format("not rolled back: {} {} was installed afresh, with no "
                                       "earlier version to go back to",
                                       package_, *after_));
    case detail::RollbackCase::kRollBack:
      break;
  }
  if (Error error = rollBack(ctx, service)) {
    return Error::extend(failed, fmt::format("rollback of {} to {} failed: {}", package_, *before_,
                                             error.message()));
  }
  const events::RolledBack rolledBack{.package = package_, .from = *after_, .to = *before_};
  const std::string text =
      fmt::format("rolled back {} {} -> {}", rolledBack.package, rolledBack.from, rolledBack.to);
  ctx.note(text, events::rolledBackFields(rolledBack));
  return Error::extend(failed, text);
}

// The version before goes back whatever mervanth_allow_downgrade says: the run itself moved the
// package away from it.
Error PackageRollback::rollBack(Context& ctx, const ServiceSteps& service) const {
  Expected<HealthSettings> health = healthSettings(ctx.vars);
  if (!health) return health.error();
  Error error = ctx.step("Roll back " + package_, [&] {
    const modules::PackageModule& packages = ctx.modules.package;
    Expected<bool> older = packages.isOlder(ctx.stop, ctx.platform, *before_, *after_);
    if (!older) return Change{.error = older.error()};
    Change installed = packages.installVersion(
        ctx.stop, ctx.platform,
        {.name = package_, .version = *before_, .installed = after_, .downgrade = *older});
    if (installed.error) return installed;
    // The earlier version may bring other unit files, which systemd has to read first.
    Change restarted = ctx.modules.systemd.apply(ctx.stop, service.unit, true, "restarted", false);
    return Change{.changed = true, .error = restarted.error};
  });
  if (error || health->wait.count() == 0) return error;
  return ctx.step(service.gateStep, [&] { return holdHealthGate(ctx, service.unit, *health); });
}

namespace detail {

RollbackCase rollbackCase(bool enabled, bool dryRun, bool stopped,
                          const std::optional<std::string>& before,
                          const std::optional<std::string>& after) {
  if (!enabled || dryRun || stopped || !after || before == after) return RollbackCase::kNone;
  return before ? RollbackCase::kRollBack : RollbackCase::kFreshInstall;
}

}  // namespace detail

}  // namespace qel::install
