#include "install/package_rollback.h"

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "support/fake_target.h"
#include "support/install_context.h"
#include "util/cancel.h"
#include "util/strings.h"

namespace qel::install {
namespace {

using detail::RollbackCase;
using qel::testing::FakeTarget;
using qel::testing::Succeeded;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const ServiceSteps kService{.unit = "mervanth-node",
                            .startStep = "Start it",
                            .restartStep = "Restart it",
                            .gateStep = "Check it",
                            .restartTriggers = {"Install it"}};

TEST(RollbackCaseTest, OnlyAMovedPackageOfARealRunGoesBack) {
  const struct {
    const char* name;
    bool enabled;
    bool dryRun;
    bool stopped;
    std::optional<std::string> before;
    std::optional<std::string> after;
    RollbackCase expected;
  } cases[] = {
      {"upgrade", true, false, false, "1.1-1", "1.2-1", RollbackCase::kRollBack},
      {"downgrade", true, false, false, "1.3-1", "1.2-1", RollbackCase::kRollBack},
      {"fresh install", true, false, false, std::nullopt, "1.2-1", RollbackCase::kFreshInstall},
      {"install step changed nothing", true, false, false, "1.1-1", std::nullopt,
       RollbackCase::kNone},
      {"same version again", true, false, false, "1.2-1", "1.2-1", RollbackCase::kNone},
      {"rollback off", false, false, false, "1.1-1", "1.2-1", RollbackCase::kNone},
      {"dry run", true, true, false, "1.1-1", "1.2-1", RollbackCase::kNone},
      {"stop requested", true, false, true, "1.1-1", "1.2-1", RollbackCase::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::rollbackCase(c.enabled, c.dryRun, c.stopped, c.before, c.after), c.expected)
        << c.name;
  }
}

// The target's dpkg and apt-get with package versions: dpkg-query tells the installed version of
// mervanth-node, dpkg compares versions, and apt-get installs one that the repository holds.
// Everything else goes to the fake target.
class VersionedPackages final : public exec::Executor {
 public:
  explicit VersionedPackages(std::shared_ptr<exec::Executor> target) : target_(std::move(target)) {}

  exec::Outcome run(std::stop_token stop, const exec::Command& command) override {
    const std::vector<std::string>& args = command.args;
    if (args.front() == "dpkg-query") {
      if (!installed)
        return {{"", "dpkg-query: no packages found matching mervanth-node\n", 1}, {}};
      return {{"installed " + *installed, "", 0}, {}};
    }
    if (args.front() == "dpkg" && args.size() == 5 && args[1] == "--compare-versions") {
      return {{"", "", args[2] < args[4] ? 0 : 1}, {}};
    }
    if (args.front() == "apt-get" && args[2] == "install") {
      installs.push_back(join(args, " "));
      const std::string version = args.back().substr(args.back().find('=') + 1);
      if (std::ranges::find(available, version) == available.end()) {
        return {{"", "E: Version '" + version + "' for 'mervanth-node' was not found\n", 100}, {}};
      }
      installed = version;
      return {{"Setting up mervanth-node (" + version + ") ...\n", "", 0}, {}};
    }
    return target_->run(stop, command);
  }

  std::optional<std::string> installed;
  std::vector<std::string> available = {"1.1-1", "1.2-1", "1.3-1"};
  std::vector<std::string> installs;

 private:
  std::shared_ptr<exec::Executor> target_;
};

class PackageRollbackTest : public ::testing::Test {
 protected:
  PackageRollbackTest() {
    target.installPackage("mervanth-node");
    target.enabledUnits.insert("mervanth-node");
    target.activeUnits.insert("mervanth-node");
  }

  Context context(ValueMap vars = {{"qeli_rollback_on_failure", true}}, bool dryRun = false) {
    Context ctx = qel::testing::fakeContext(target, config::ComponentName::kNode,
                                            config::Vars(vars), out, dryRun);
    ctx.modules.package.exec = packages;
    return ctx;
  }

  // The rollback of a Node that moved from before to after in its install step, whose start then
  // failed with failed.
  Error afterInstall(Context& ctx, std::optional<std::string> before,
                     std::optional<std::string> after, Error failed) {
    packages->installed = std::move(before);
    Expected<PackageRollback> rollback =
        PackageRollback::before(ctx, productPackageOf(config::ComponentName::kNode));
    EXPECT_THAT(rollback, Succeeded());
    if (!rollback) return rollback.error();
    packages->installed = std::move(after);
    ctx.updatedSteps = {"Install the Node"};
    EXPECT_THAT(rollback->installed(ctx, "Install the Node"), Succeeded());
    return rollback->afterFailedStart(ctx, kService, std::move(failed));
  }

  FakeTarget target{FakeTarget::debian12()};
  std::shared_ptr<VersionedPackages> packages =
      std::make_shared<VersionedPackages>(target.executor());
  std::ostringstream out;
  const Error gateFailed =
      Error("Check it: mervanth-node left active after 2s (failed, exit-code)");
};

TEST_F(PackageRollbackTest, FailedUpgradeGoesBackRestartsAndHoldsTheGateAgain) {
  // The earlier version's unit file differs from the one systemd loaded.
  target.unitsNeedingReload.insert("mervanth-node");
  Context ctx = context();
  Error error = afterInstall(ctx, "1.1-1", "1.2-1", gateFailed);
  EXPECT_EQ(error.message(),
            "Check it: mervanth-node left active after 2s (failed, exit-code); rolled back "
            "mervanth-node 1.2-1 -> 1.1-1");
  EXPECT_TRUE(error.is(gateFailed));
  EXPECT_EQ(packages->installed, "1.1-1");
  EXPECT_THAT(packages->installs,
              ElementsAre("apt-get -y install --allow-downgrades mervanth-node=1.1-1"));
  EXPECT_EQ(target.restartedUnits["mervanth-node"], 1);
  EXPECT_EQ(target.daemonReloads, 1);
  EXPECT_EQ(out.str(),
            "\nSTEP [Roll back mervanth-node]\nupdated: [backup1] Roll back mervanth-node\n"
            "\nSTEP [Check it]\nunchanged: [backup1] Check it\n"
            "rolled back mervanth-node 1.2-1 -> 1.1-1\n");
}

TEST_F(PackageRollbackTest, FailedDowngradeGoesBackUp) {
  Context ctx = context();
  Error error = afterInstall(ctx, "1.3-1", "1.2-1", gateFailed);
  EXPECT_THAT(error.message(), ::testing::EndsWith("; rolled back mervanth-node 1.2-1 -> 1.3-1"));
  EXPECT_THAT(packages->installs, ElementsAre("apt-get -y install mervanth-node=1.3-1"));
}

TEST_F(PackageRollbackTest, WhatKeepsTheRollbackFromHappeningIsSaid) {
  const struct {
    const char* name;
    std::optional<std::string> before;
    std::vector<std::string> available;
    bool dying;
    std::string addition;
  } cases[] = {
      {"fresh install",
       std::nullopt,
       {"1.2-1"},
       false,
       "; not rolled back: mervanth-node 1.2-1 was installed afresh, with no earlier version to "
       "go back to"},
      {"previous version gone from the repository",
       "1.1-1",
       {"1.2-1"},
       false,
       "; rollback of mervanth-node to 1.1-1 failed: Roll back mervanth-node: apt-get install "
       "failed with exit code 100: E: Version '1.1-1' for 'mervanth-node' was not found"},
      {"the service does not stay up on the earlier version either",
       "1.1-1",
       {"1.1-1", "1.2-1"},
       true,
       "; rollback of mervanth-node to 1.1-1 failed: Check it: mervanth-node left active"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    packages->available = c.available;
    if (c.dying) target.dyingUnits.insert("mervanth-node");
    out.str("");
    Context ctx = context();
    Error error = afterInstall(ctx, c.before, "1.2-1", gateFailed);
    EXPECT_THAT(error.message(), HasSubstr(gateFailed.message() + c.addition));
    EXPECT_TRUE(error.is(gateFailed));
    EXPECT_THAT(out.str(), Not(HasSubstr("rolled back mervanth-node")));
  }
}

TEST_F(PackageRollbackTest, NothingGoesBackOffADryRunAStopOrWithoutTheVariable) {
  const struct {
    const char* name;
    ValueMap vars;
    bool dryRun;
    bool stopped;
  } cases[] = {
      {"variable unset", {}, false, false},
      {"variable false", {{"qeli_rollback_on_failure", false}}, false, false},
      {"dry run", {{"qeli_rollback_on_failure", true}}, true, false},
      {"stopped", {{"qeli_rollback_on_failure", true}}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    packages->installs.clear();
    out.str("");
    Context ctx = context(c.vars, c.dryRun);
    std::stop_source stop;
    if (c.stopped) stop.request_stop();
    ctx.stop = stop.get_token();
    Error error = afterInstall(ctx, "1.1-1", "1.2-1", gateFailed);
    EXPECT_EQ(error.message(), gateFailed.message());
    EXPECT_THAT(packages->installs, IsEmpty());
    EXPECT_EQ(out.str(), "");
  }
}

TEST_F(PackageRollbackTest, AStartThatSucceededRollsNothingBack) {
  Context ctx = context();
  EXPECT_THAT(afterInstall(ctx, "1.1-1", "1.2-1", Error()), Succeeded());
  EXPECT_THAT(packages->installs, IsEmpty());
  EXPECT_EQ(packages->installed, "1.2-1");
}

}  // namespace
}  // namespace qel::install
