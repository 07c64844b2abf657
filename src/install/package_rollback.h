#pragma once

#include <optional>
#include <string>

#include "install/context.h"
#include "install/product_package.h"
#include "install/service_steps.h"
#include "util/error.h"

namespace qel::install {

// Puts a component's package back on the version it had before this run when its service does not
// come up on the new one (qeli_rollback_on_failure: true). Made before the install step, which
// may move the package to another version; told after it; asked when the start, the restart or
// the health gate of the service failed.
class PackageRollback {
 public:
  // Asks the version of package installed before the install step, when the component's rollback
  // is on and the run is no dry run, which foresees nothing of a rollback.
  static Expected<PackageRollback> before(Context& ctx, const ProductPackage& package);

  // Asks the version installed now, when the install step named installStep updated the package.
  Error installed(Context& ctx, const std::string& installStep);

  // The error of the service's start, restart or health gate, after a rollback where the package
  // moved from another version: the step "Roll back <package>" installs that version again,
  // restarts the service and holds its gate once more. The error tells what became of it; the
  // component fails all the same. Nothing is rolled back once the run is stopped.
  Error afterFailedStart(Context& ctx, const ServiceSteps& service, Error failed) const;

 private:
  PackageRollback(std::string package, bool enabled, std::optional<std::string> before)
      : package_(std::move(package)), enabled_(enabled), before_(std::move(before)) {}

  Error rollBack(Context& ctx, const ServiceSteps& service) const;

  std::string package_;
  bool enabled_ = false;
  std::optional<std::string> before_;
  std::optional<std::string> after_;
};

// Pieces of the rollback, open to the tests.
namespace detail {

// What a failed start calls for: nothing (rollback off, a dry run, a stop, or the package did not
// move), a note that a fresh install has no earlier version to go back to, or a rollback.
enum class RollbackCase { kNone, kFreshInstall, kRollBack };

RollbackCase rollbackCase(bool enabled, bool dryRun, bool stopped,
                          const std::optional<std::string>& before,
                          const std::optional<std::string>& after);

}  // namespace detail

}  // namespace qel::install
