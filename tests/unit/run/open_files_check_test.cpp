/*
 * Checks the estimate of open files made before a run and the refusal based on it. deploymentLoads
 * turns a configuration and a selection of targets into one load per deployment: how many targets
 * run side by side and how many files the hungriest of them holds. refuseOpenFiles then compares
 * sideBySide times perTarget, plus the files already counted for the process, with the limit. The
 * two are tested apart, the second on loads written by hand.
 */
#include "run/open_files_check.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/deployment.h"
#include "support/error_matchers.h"

namespace qel::run {
namespace {

using qel::testing::Succeeded;

// Deployment 1: four targets, one reached locally, one through a session shell, two with a client
// per command; deployment 2: the two per-command ones, with the given keys.
config::Config fleet(const std::string& secondKeys) {
  // The ways of connecting differ so that the number of files per target differs: the session
  // shell accounts for 9, a client per command for 6.
  Expected<config::Config> config = config::parse(
      "targets:\n"
      "  here: {vars: {qeli_connection: local}}\n"
      "  shell: {vars: {qeli_ssh_multiplex: true}}\n"
      "  a: {vars: {qeli_ssh_multiplex: master}}\n"
      "  b: {}\n"
      "deployments:\n"
      "  - {targets: [here, shell, a, b], components: [node], parallel: 10}\n"
      "  - {targets: [a, b], components: [node]" +
      secondKeys + "}\n");
  EXPECT_TRUE(config.has_value()) << config.error().message();
  return *config;
}

TEST(OpenFilesCheckTest, TargetsSideBySideAndTheFilesEachHolds) {
  const auto all = [](const std::string&) { return true; };
  struct Case {
    const char* name;
    std::string secondKeys;
    std::function<bool(const std::string&)> selects;
    // The side-by-side number is the smallest of the parallel setting, the selected targets and
    // the largest batch. In the first deployment parallel is 10 but four targets exist, so 4;
    // selecting only "a" and "here" gives 2, and 6 files each because the session shell is gone. A
    // deployment with nothing selected still has an entry, with zeros.
    std::size_t firstSideBySide, firstPerTarget, secondSideBySide, secondPerTarget;
  } cases[] = {
      {"parallel 1 by default; a session shell holds the most", "", all, 4, 9, 1, 6},
      {"parallel over the targets", ", parallel: 50", all, 4, 9, 2, 6},
      {"the largest batch", ", parallel: 50, batches: [1]", all, 4, 9, 1, 6},
      {"the selected targets only", ", parallel: 2",
       [](const std::string& name) { return name == "a" || name == "here"; }, 2, 6, 1, 6},
      {"nothing selected", ", parallel: 2", [](const std::string&) { return false; }, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<DeploymentLoad> loads = deploymentLoads(fleet(c.secondKeys), c.selects);
    // Stops the test here, as the lines below index both entries.
    ASSERT_EQ(loads.size(), 2u) << c.name;
    EXPECT_EQ(loads[0].number, 1u);
    EXPECT_EQ(loads[1].number, 2u);
    EXPECT_EQ(loads[0].sideBySide, c.firstSideBySide) << c.name;
    EXPECT_EQ(loads[0].perTarget, c.firstPerTarget) << c.name;
    EXPECT_EQ(loads[1].sideBySide, c.secondSideBySide) << c.name;
    EXPECT_EQ(loads[1].perTarget, c.secondPerTarget) << c.name;
  }
}

TEST(OpenFilesCheckTest, RefusesTheFirstDeploymentOverTheLimit) {
  const std::vector<DeploymentLoad> loads = {{.number = 1, .sideBySide = 10, .perTarget = 6},
                                             {.number = 2, .sideBySide = 100, .perTarget = 9},
                                             {.number = 3, .sideBySide = 500, .perTarget = 6}};
  // The limit itself is allowed: 500 * 6 + 24 = 3024.
  EXPECT_THAT(refuseOpenFiles(loads, 24, 3024), Succeeded()) << "3,000 + 24 fit exactly";
  EXPECT_THAT(refuseOpenFiles(loads, 24, RLIM_INFINITY), Succeeded());
  // Deployments 1 and 2 need 84 and 924 files and fit. For the third, (1024 - 24) / 6 is 166.7,
  // rounded down to 166.
  EXPECT_EQ(refuseOpenFiles(loads, 24, 1024).message(),
            "deployment 3 runs 500 targets side by side, which needs 3024 open files, over the "
            "limit of 1024 (ulimit -Hn); parallel 166 is the most that fits");
  // Deployments 2 and 3 are both over this limit, and the earlier one is reported: (900 - 24) / 9
  // gives 97.
  EXPECT_EQ(refuseOpenFiles(loads, 24, 900).message(),
            "deployment 2 runs 100 targets side by side, which needs 924 open files, over the "
            "limit of 900 (ulimit -Hn); parallel 97 is the most that fits");
  // Only 45 - 40 = 5 files remain and one target needs 6, so no parallel value can be proposed.
  EXPECT_EQ(refuseOpenFiles(loads, 40, 45).message(),
            "deployment 1 runs 10 targets side by side, which needs 100 open files, over the "
            "limit of 45 (ulimit -Hn); not even one target fits");
}

}  // namespace
}  // namespace qel::run
