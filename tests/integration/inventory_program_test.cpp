// The program with its targets from Ansible inventories, as an operator runs it: groups in the
// deployments, what passes and what the trace says was left out, the inventory's checksum in the
// events and what -retry makes of a changed inventory. The targets are reached through the
// stand-in ssh client.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/program_run.h"
#include "support/report_lines.h"
#include "support/run_files.h"
#include "support/secret_audit.h"
#include "support/temp_dir.h"
#include "util/sha256.h"

namespace qel {
namespace {

using qel::testing::checkedEvents;
using qel::testing::ProgramRun;
using qel::testing::recapOf;
using qel::testing::runProgram;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kProgram = QEL_BINARY_DIR "/qel-installer";
const std::string kStandIn = QEL_STAND_IN_SSH;

// Each test gets a fresh directory with an inventory and a deployment that selects its nodes
// group. A test may rewrite these files between program runs, because each run is a new process
// that reads them again.
class InventoryProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("inventory/hosts.ini",
               "[nodes]\n"
               "node[1:2] ansible_user=root\n"
               "\n"
               "[webs]\n"
               "web1\n");
    // Another role's variables, shared with every host: none of them reaches the install.
    dir_.write("inventory/group_vars/all.yml",
               "admin_pass: another-roles-password\nnode_name: another-roles-node\n");
    // The inventory path is relative to the deployment file: the trace is expected to name it
    // under dir_. The deployment sets admin_pass itself, so the same name in group_vars/all.yml
    // competes with it and has to lose.
    deployment_ = dir_.write("deployment.yml", "inventory: inventory/hosts.ini\n"
                                               "vars:\n"
                                               "  qeli_ssh_executable: " + kStandIn + "\n"
                                               "  admin_pass: the-installs-own-password\n"
                                               "  server_fqdn: server.example.test\n"
                                               "deployments:\n"
                                               "  - groups: [nodes]\n"
                                               "    components: [node]\n");
  }

  testing::TempDir dir_;
  std::string deployment_;
};

TEST_F(InventoryProgramTest, GroupsOfTheInventoryAreTheTargetsAndOnlyTheirConnectionPasses) {
  ProgramRun run = runProgram(kProgram, {"-dry-run", "-debug", "-deployment", deployment_,
                                         "-events", dir_ / "events.jsonl"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // ElementsAre takes the whole recap in order, so web1 showing up as a third target would fail
  // here.
  EXPECT_THAT(recapOf(run.out),
              ElementsAre(StartsWith("node1 updated="), StartsWith("node2 updated=")));
  // The trace says where each variable came from and which were left out.
  EXPECT_THAT(run.out, HasSubstr("module=inventory"));
  EXPECT_THAT(run.out, HasSubstr("from_inventory: {qeli_user=" + (dir_ / "inventory/hosts.ini") +
                                 ":2 (ansible_user)}\n    ignored: [admin_pass node_name]\n"));
  // The name node_name does belong in the trace, as an ignored variable, so this looks for its
  // value instead.
  EXPECT_THAT(run.out, Not(HasSubstr("another-roles-node")));
  testing::SecretAudit audit;
  audit.add("another role's password", "another-roles-password");
  audit.check("standard output", run.out);

  std::vector<nlohmann::json> events = checkedEvents(dir_ / "events.jsonl");
  // This has to stop the test, since front() on an empty vector is undefined.
  ASSERT_FALSE(events.empty());
  EXPECT_THAT(events.front()["inventory_sha256"].get<std::string>(), MatchesRegex("[0-9a-f]{64}"));
}

TEST_F(InventoryProgramTest, MoreInventoriesAndErrorsBeforeAnythingRuns) {
  // Adds web2 to the group that hosts.ini already fills with web1, so the two inventories must be
  // merged by group.
  dir_.write("more.yml", "all:\n  children:\n    webs:\n      hosts:\n        web2:\n");
  std::string webs = dir_.write("webs.yml", "inventory: inventory/hosts.ini\n"
                                            "vars:\n"
                                            "  qeli_ssh_executable: " + kStandIn + "\n"
                                            "  admin_pass: the-installs-own-password\n"
                                            "  server_fqdn: server.example.test\n"
                                            "deployments:\n"
                                            "  - groups: [webs]\n"
                                            "    components: [node]\n");
  // -inventory adds to the inventory named in the deployment and does not replace it: web1 comes
  // from hosts.ini, web2 from more.yml.
  ProgramRun added = runProgram(kProgram, {"-dry-run", "-deployment", webs, "-inventory",
                                           dir_ / "more.yml"});
  ASSERT_EQ(added.status, 0) << added.out << added.err;
  EXPECT_THAT(recapOf(added.out),
              ElementsAre(StartsWith("web1 updated="), StartsWith("web2 updated=")));

  // The same command without the extra inventory still succeeds. The failure below can therefore
  // only come from the rewritten hosts.ini.
  ProgramRun unknown = runProgram(kProgram, {"-dry-run", "-deployment", webs});
  EXPECT_EQ(unknown.status, 0) << "web1 alone";
  // Removes the webs group while the deployment still asks for it.
  dir_.write("inventory/hosts.ini", "[nodes]\nnode1\n");
  ProgramRun gone = runProgram(kProgram, {"-dry-run", "-deployment", webs});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "qel-installer: deployment 1 references unknown group \"webs\"\n");
  // Empty standard output shows that the error came before any target's report began.
  EXPECT_EQ(gone.out, "");
}

// A run whose inventory has changed since: -retry says so before its targets start.
TEST_F(InventoryProgramTest, RetryTellsAChangedInventory) {
  // A minimal record of an earlier run: its start, and its end with node1 failed and node2 ok. The
  // deployment's checksum is computed from the file on disk and so matches, which leaves the
  // inventory's checksum as the one that differs.
  const std::string recorded = dir_.write(
      "recorded.jsonl",
      "{\"v\":1,\"seq\":1,\"time\":\"2026-12-17T10:00:00.000Z\",\"event\":\"run_started\","
      "\"version\":\"1.0\",\"deployment_file\":\"" +
          deployment_ + "\",\"deployment_sha256\":\"" +
          sha256Hex(testing::readFile(deployment_)) + "\",\"inventory_sha256\":\"" +
          std::string(64, '0') +
          "\",\"dry_run\":false,\"start_time\":\"2026-12-17T10:00:00.000Z\"}\n"
          "{\"v\":1,\"seq\":2,\"time\":\"2026-12-17T10:01:00.000Z\",\"event\":\"run_ended\","
          "\"exit_status\":1,\"totals\":{},\"targets\":["
          "{\"target\":\"node1\",\"state\":\"failed\"},{\"target\":\"node2\",\"state\":\"ok\"}]}"
          "\n");
  ProgramRun retried =
      runProgram(kProgram, {"-dry-run", "-deployment", deployment_, "-retry", recorded});
  // A changed inventory is only announced; the retry still runs and succeeds.
  EXPECT_EQ(retried.status, 0) << retried.err;
  EXPECT_THAT(retried.out,
              StartsWith("the inventory changed since the run that -retry repeats\n"));
  // Only node1 is left to do. node2 ended ok in the record, so it is not run again but keeps its
  // line in the recap.
  EXPECT_THAT(recapOf(retried.out),
              ElementsAre(StartsWith("node1 updated="), "node2 not selected"));
}

}  // namespace
}  // namespace qel
