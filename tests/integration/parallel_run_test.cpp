// Deployments that run their targets side by side: the order and grouping of the report, the rule
// after a failure, the recap, and a Node beside its Server. The targets are reached through the
// stand-in ssh client, which answers like a Debian host, at once or after a delay per command;
// small wrapper scripts make a target slow or make one of its commands fail.

#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "output/report_writer.h"
#include "run/deployment_run.h"
#include "support/error_matchers.h"
#include "support/report_lines.h"
#include "support/temp_dir.h"

namespace qel::run {
namespace {

using qel::testing::recapOf;
using qel::testing::reportOf;
using qel::testing::Succeeded;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kStandIn = QEL_STAND_IN_SSH;

struct DryRunOutput {
  Error error;
  std::string output;
};

// Targets of one deployment file, each reached through an ssh client of its own.
class Fleet {
 public:
  // A target that answers its facts at once and every later command after delayMs.
  void add(const std::string& name, int delayMs = 0) {
    clients_[name] =
        delayMs == 0
            ? kStandIn
            : dir_.writeStub(name + "-ssh",
                             fmt::format("case \"$*\" in *\"'hostname'\"*|*/etc/os-release*) ;;\n"
                                         "  *) export STAND_IN_DELAY_MS={};;\n"
                                         "esac\n"
                                         "exec '{}' \"$@\"\n",
                                         delayMs, kStandIn));
    order_.push_back(name);
  }

  // A target that cannot look at the Node's staging directory, so that its fourth step fails.
  void addBroken(const std::string& name) {
    clients_[name] =
        dir_.writeStub(name + "-ssh", fmt::format("case \"$*\" in */mervanth_data*)\n"
                                                  "  echo 'test: permission denied' >&2; exit 2;;\n"
                                                  "esac\n"
                                                  "exec '{}' \"$@\"\n",
                                                  kStandIn));
    order_.push_back(name);
  }

  // Runs one deployment of the given targets and components as a dry run.
  DryRunOutput run(const std::vector<std::string>& targets, const std::string& components,
                   const std::string& parallel, const std::string& moreVars = {},
                   bool debug = false) const {
    std::string text = "vars:\n  qeli_user: root\n  admin_pass: parallel-admin-secret\n" + moreVars;
    text += "targets:\n";
    for (const std::string& name : order_) {
      text +=
          fmt::format("  {}:\n    vars:\n      qeli_ssh_executable: {}\n", name, clients_.at(name));
    }
    text += fmt::format("deployments:\n  - targets: [{}]\n    components: [{}]\n",
                        fmt::join(targets, ", "), components);
    if (!parallel.empty()) text += "    parallel: " + parallel + "\n";
    std::ostringstream out;
    auto report = std::make_shared<output::ReportWriter>(out);
    Error error = run::run({}, Options{.deploymentPath = dir_.write("deployment.yml", text),
                                       .defaultsDir = QEL_BINARY_DIR "/defaults",
                                       .dryRun = true,
                                       .debug = debug,
                                       .readers = {report},
                                       .traceStreams = report})
                      .error;
    return {error, out.str()};
  }

 private:
  qel::testing::TempDir dir_;
  std::map<std::string, std::string> clients_;
  std::vector<std::string> order_;
};

const std::string kNodeVars = "  server_fqdn: server.example.test\n";

// The slow target starts first but ends last: its block comes second, and each block, trace
// included, is exactly what a run of that target alone prints.
TEST(ParallelRunTest, EachTargetsBlockIsWholeInTheOrderTargetsEnd) {
  Fleet fleet;
  fleet.add("slow", 150);
  fleet.add("fast");
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "with the trace" : "without the trace");
    DryRunOutput slowAlone = fleet.run({"slow"}, "node", "", kNodeVars, debug);
    DryRunOutput fastAlone = fleet.run({"fast"}, "node", "", kNodeVars, debug);
    ASSERT_THAT(slowAlone.error, Succeeded());
    ASSERT_THAT(fastAlone.error, Succeeded());

    DryRunOutput both = fleet.run({"slow", "fast"}, "node", "2", kNodeVars, debug);
    ASSERT_THAT(both.error, Succeeded());
    EXPECT_EQ(reportOf(both.output), reportOf(fastAlone.output) + reportOf(slowAlone.output));
    EXPECT_THAT(recapOf(both.output),
                ElementsAre("slow updated=6 unchanged=0 failed=0 skipped=3 <t>",
                            "fast updated=6 unchanged=0 failed=0 skipped=3 <t>"));

    // One at a time the report streams in list order, as it always did.
    DryRunOutput oneByOne = fleet.run({"slow", "fast"}, "node", "1", kNodeVars, debug);
    ASSERT_THAT(oneByOne.error, Succeeded());
    EXPECT_EQ(reportOf(oneByOne.output), reportOf(slowAlone.output) + reportOf(fastAlone.output));
  }
}

// Once a target fails no other starts; the targets running beside it finish the component they
// are in and start no other, and the run ends with the failure's own error.
TEST(ParallelRunTest, AFailureStopsNewStartsAndLetsRunningTargetsFinishTheirComponent) {
  Fleet fleet;
  fleet.add("slow1", 150);
  fleet.addBroken("broken");
  fleet.add("slow2", 150);
  fleet.add("later");
  DryRunOutput alone = fleet.run({"broken"}, "node", "", kNodeVars);
  ASSERT_TRUE(alone.error);
  EXPECT_THAT(alone.error.message(), HasSubstr("Create staging space directory: "));

  DryRunOutput run = fleet.run({"slow1", "broken", "slow2", "later"}, "node, node", "3", kNodeVars);
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error.message(), alone.error.message());
  const std::string report = reportOf(run.output);
  EXPECT_TRUE(report.starts_with(reportOf(alone.output))) << report;
  for (const char* slow : {"slow1", "slow2"}) {
    const std::string header = fmt::format("COMPONENT [node on {}]", slow);
    std::size_t first = report.find(header);
    EXPECT_NE(first, std::string::npos) << slow;
    EXPECT_EQ(report.find(header, first + 1), std::string::npos) << slow << " began a second";
  }
  EXPECT_THAT(report, Not(HasSubstr("later")));
  EXPECT_THAT(recapOf(run.output),
              ElementsAre("slow1 updated=6 unchanged=0 failed=0 skipped=3 <t> stopped",
                          "broken updated=3 unchanged=0 failed=1 skipped=0 <t> failed",
                          "slow2 updated=6 unchanged=0 failed=0 skipped=3 <t> stopped",
                          "later not started"));
}

// A Node that takes its Server's address from the run cannot take it from a Server that is still
// being installed beside it: the fast target is through with its Server and starts its Node while
// the slow one is still installing its own Server.
TEST(ParallelRunTest, ANodeBesideARunningServerIsToldToMoveTheServerToAnEarlierDeployment) {
  Fleet fleet;
  fleet.add("slow", 100);
  fleet.add("fast");
  const std::string serverVars = "  orig_admin_pass: initial-admin\n  db_pass: database-secret\n";
  DryRunOutput run = fleet.run({"slow", "fast"}, "server, node", "2", serverVars);
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error.message(),
            "mandatory variable server_fqdn is not defined, and the Server of this run on slow is "
            "still being installed beside this Node: install the Server in an earlier deployment");
}

}  // namespace
}  // namespace qel::run
