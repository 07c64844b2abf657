#include "install/product_package.h"

#include <optional>

#include <fmt/format.h>

#include "platform/package_version.h"

namespace qel::install {
namespace {

constexpr const char* kAllowDowngrade = "mervanth_allow_downgrade";

// The pinned version, none when the variable is unset or null.
std::optional<std::string> pinnedVersion(const config::Vars& vars, const ProductPackage& package) {
  // A null value counts as no pin, but an empty text is still a pin.
  const Value* value = vars.find(package.versionVar);
  if (!value || value->isNull()) return std::nullopt;
  return vars.string(package.versionVar);
}

Change installPinned(Context& ctx, const ProductPackage& package, const std::string& version) {
  const modules::PackageModule& packages = ctx.modules.package;
  Expected<std::optional<std::string>> installed =
      packages.installedVersion(ctx.stop, ctx.platform, package.name);
  if (!installed) return {.error = installed.error()};
  bool downgrade = false;
  if (*installed) {
    Expected<bool> older = packages.isOlder(ctx.stop, ctx.platform, version, **installed);
    if (!older) return {.error = older.error()};
    downgrade = *older;
  }
  if (downgrade && !ctx.vars.boolDefault(kAllowDowngrade, false)) {
    return {.error = Error(fmt::format(
                "{} {} is older than the installed {}: refusing to downgrade "
                "{} unless {} is true",
                package.versionVar, version, **installed, package.name, kAllowDowngrade))};
  }
  return packages.installVersion(
      ctx.stop, ctx.platform,
      {.name = package.name, .version = version, .installed = *installed, .downgrade = downgrade});
}

}  // namespace

ProductPackage productPackageOf(config::ComponentName component) {
  switch (component) {
    case config::ComponentName::kServer:
      return {.name = "mervanth-server", .versionVar = "mervanth_server_version"};
    case config::ComponentName::kNode:
      return {.name = "mervanth-node", .versionVar = "mervanth_node_version"};
  }
  // Reached only by a value that matches no case; both names are then empty.
  return {};
}

Error refuseVersionText(const config::Vars& vars, const std::string& target,
                        config::ComponentName component) {
  const ProductPackage package = productPackageOf(component);
  std::optional<std::string> version = pinnedVersion(vars, package);
  // No pin passes, since the latest version is then installed.
  if (!version || platform::isPackageVersionText(*version)) return {};
  return Error(fmt::format(
      "{} of target {} is no package version: it starts with a letter or a digit and holds only "
      "letters, digits and . + ~ : _ -",
      package.versionVar, target));
}

Error installProductPackage(Context& ctx, const std::string& step, const ProductPackage& package) {
  // Read before the step starts, so the step works with this one value.
  std::optional<std::string> version = pinnedVersion(ctx.vars, package);
  return ctx.step(step, [&] {
    if (!version) {
      return ctx.modules.package.apply(ctx.stop, ctx.platform, {package.name}, "latest");
    }
    return installPinned(ctx, package, *version);
  });
}

}  // namespace qel::install
