/*
 * Checks how parse turns YAML text into a Config, how targetsFor layers the variables of a target,
 * and how a Deployment turns its failure and batch limits into numbers of targets. Refused texts
 * are compared by their messages, which also fixes which of several mistakes is reported first.
 * Tables of cases add their fragment to a common head where only one setting varies. The inventory
 * tests give parse a second argument, a loader that returns a prepared Inventory or an error, so
 * no inventory file is read.
 */
#include "config/deployment.h"

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "support/memory_file_system.h"

namespace qel::config {
namespace {

using qel::testing::Succeeded;

// Holds several oddities that parse must accept: unknown keys at three levels, among them the
// misspelt "deployment", a target named twice, null variables, and components written both as
// plain words and as mappings.
constexpr const char* kDeployment = R"(
vars:
  shared: 1
  x: 1
  secret: W0JBU0U2NF1zM2NyZXQ=
  plain: c2VjcmV0
targets:
  web1:
    vars:
      qeli_host: 10.0.0.1
      x: ~
      token: W0JBU0U2NF0=
  web2:
    vars: ~
  db: {}
deployment:
  - ignored: because misspelt
deployments:
  - targets: [web1, web1]
    components:
      - server
      - "node"
      - {name: node, settings_file: node.yml}
      - name: server
        color: blue
  - targets: [db]
    unknown: key
    components: [node]
)";

TEST(DeploymentTest, ParsesTheFileAndResolvesTargets) {
  Expected<Config> config = parse(kDeployment);
  ASSERT_THAT(config, Succeeded());

  // "secret" comes back as a different text from the one written while "plain" comes back
  // unchanged, so decoding does not apply to every value that looks encoded.
  EXPECT_EQ(config->vars.string("secret"), "s3cret");
  EXPECT_EQ(config->vars.string("plain"), "c2VjcmV0");
  EXPECT_EQ(config->targets.size(), 3u);
  EXPECT_EQ(config->targets.at("web1").vars.string("token"), "");
  // A null "vars" counts as an empty mapping, not as an error.
  EXPECT_TRUE(config->targets.at("web2").vars.empty());

  ASSERT_EQ(config->deployments.size(), 2u);
  const std::vector<ComponentSpec>& components = config->deployments[0].components;
  ASSERT_EQ(components.size(), 4u);
  // A plain word and a mapping with only a name give the same result, with an empty settings file.
  // Order and repeats are kept, so "node" appears twice.
  const std::pair<const char*, const char*> expected[] = {
      {"server", ""}, {"node", ""}, {"node", "node.yml"}, {"server", ""}};
  for (std::size_t i = 0; i < components.size(); ++i) {
    EXPECT_EQ(components[i].name, expected[i].first) << i;
    EXPECT_EQ(components[i].settingsFile, expected[i].second) << i;
  }

  // The result follows the names asked for, one entry per name: web1 asked for twice gives three
  // targets, not two.
  Expected<std::vector<Target>> targets = config->targetsFor({"web1", "db", "web1"});
  ASSERT_THAT(targets, Succeeded());
  ASSERT_EQ(targets->size(), 3u);
  EXPECT_EQ((*targets)[0].name, "web1");
  EXPECT_EQ((*targets)[1].name, "db");
  const Vars& web1 = (*targets)[0].vars;
  EXPECT_EQ(web1.string("qeli_host"), "10.0.0.1");
  EXPECT_EQ(web1.string("shared"), "1");
  EXPECT_EQ(web1.string("secret"), "s3cret");
  EXPECT_TRUE(web1.isDefined("x")) << "a null target variable overrides the file-level one";
  // Null reads as an empty text, but the variable stays defined, so the file-level 1 does not show
  // through.
  EXPECT_EQ(web1.string("x"), "");
  EXPECT_EQ((*targets)[1].vars.string("x"), "1");
  // db has no variables of its own, so it ends up with exactly those of the file.
  EXPECT_EQ((*targets)[1].vars, config->vars);

  // One unknown name fails the whole call, even though web1 is known.
  Expected<std::vector<Target>> unknown = config->targetsFor({"web1", "web9"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown target \"web9\"");
}

TEST(DeploymentTest, ValidationMessagesInOrder) {
  const std::string targets = "targets: {web1: ~, web2: {vars: {a: 1}}}\n";
  // The order of the checks shows where a text has two mistakes. Missing targets come before the
  // bogus component, an empty target name before the empty list of deployments, and the unknown
  // web9 before the empty components of the same deployment. Component names are case-sensitive,
  // and a null or missing name is reported as "". A tab in a name is shown escaped.
  const std::pair<std::string, std::string> cases[] = {
      {"", "deployment configuration has no targets"},
      {"vars: {a: 1}\n", "deployment configuration has no targets"},
      {"targets: {}\ndeployments: [{targets: [x], components: [bogus]}]\n",
       "deployment configuration has no targets"},
      {"targets: ~\n", "deployment configuration has no targets"},
      {"targets: {'': ~, web1: ~}\ndeployments: []\n", "target name cannot be empty"},
      {"targets: {~: ~}\n", "target name cannot be empty"},
      {targets, "deployment configuration has no deployments"},
      {targets + "deployments: []\n", "deployment configuration has no deployments"},
      {targets + "deployments: [~]\n", "deployment 1 has no targets"},
      {targets + "deployments: [{targets: [], components: [server]}]\n",
       "deployment 1 has no targets"},
      {targets + "deployments: [{components: [server]}]\n", "deployment 1 has no targets"},
      {targets + "deployments:\n"
                 "  - {targets: [web1], components: [server]}\n"
                 "  - {targets: [web2, web9], components: []}\n",
       "deployment 2 references unknown target \"web9\""},
      {targets + "deployments: [{targets: [web1]}]\n", "deployment 1 has no components"},
      {targets + "deployments: [{targets: [web1], components: [server, Server]}]\n",
       "unsupported component \"Server\""},
      {targets + "deployments: [{targets: [web1], components: ['']}]\n",
       "unsupported component \"\""},
      {targets + "deployments: [{targets: [web1], components: [~]}]\n",
       "unsupported component \"\""},
      {targets + "deployments:\n  - targets: [web1]\n    components:\n      -\n",
       "unsupported component \"\""},
      {targets + "deployments: [{targets: [web1], components: [{settings_file: a.yml}]}]\n",
       "unsupported component \"\""},
      {targets + "deployments: [{targets: [web1], components: [\"a\\tb\"]}]\n",
       "unsupported component \"a\\tb\""},
  };
  for (const auto& [data, message] : cases) {
    Expected<Config> config = parse(data);
    ASSERT_FALSE(config) << data;
    EXPECT_EQ(config.error().message(), message) << data;
  }
}

TEST(DeploymentTest, ParallelIsAWholeNumberOfAtLeastOne) {
  // The head ends inside an open mapping, which each case closes with a brace. The varied
  // deployment is the second, so the messages must say "deployment 2" and the first one shows the
  // default.
  const std::string head =
      "targets: {web1: ~}\n"
      "deployments:\n"
      "  - {targets: [web1], components: [server]}\n"
      "  - {targets: [web1], components: [node], parallel: ";
  // Null means the default of 1, hexadecimal is accepted, and the last value is the largest that
  // 64 unsigned bits hold, so a detour through a signed type would show.
  const std::pair<std::string, std::size_t> valid[] = {
      {"1", 1}, {"7", 7}, {"0x10", 16}, {"~", 1}, {"18446744073709551615", 18446744073709551615u}};
  for (const auto& [written, count] : valid) {
    Expected<Config> config = parse(head + written + "}\n");
    ASSERT_TRUE(config) << written << ": " << config.error().message();
    EXPECT_EQ(config->deployments[0].parallel, 1u);
    EXPECT_EQ(config->deployments[1].parallel, count) << written;
  }
  // Each pair has the value as written and as the message shows it. Whole numbers appear bare and
  // other scalars in quotes, so a quoted '4' is refused as text and 4.0 is refused although it
  // equals a whole number.
  const std::pair<std::string, std::string> invalid[] = {
      {"0", "0"},       {"-3", "-3"},           {"2.5", "\"2.5\""},   {"4.0", "\"4.0\""},
      {"'4'", "\"4\""}, {"''", "\"\""},         {"ten", "\"ten\""},   {"true", "\"true\""},
      {"[2]", "[2]"},   {"{n: 2}", "map[n:2]"}, {".inf", "\".inf\""},
  };
  for (const auto& [written, shown] : invalid) {
    Expected<Config> config = parse(head + written + "}\n");
    ASSERT_FALSE(config) << written;
    EXPECT_EQ(config.error().message(),
              "deployment 2 has parallel " + shown + ", want a whole number of at least 1")
        << written;
  }
}

// max_failures and batches count targets as whole numbers or percentages of the selected ones:
// the budget rounds a percentage down, a batch too but never below 1, and the last batch size
// repeats until every target had its turn.
TEST(DeploymentTest, FailureBudgetAndBatchesCountTheSelectedTargets) {
  const std::string head =
      "targets: {web1: ~}\n"
      "deployments:\n"
      "  - {targets: [web1], components: [node], ";
  // Percentages are taken of all selected targets, not of those left. For [1, 10%, 100%] and 30
  // targets the sizes are 1, then 3, then 100% cut to the 26 that remain; with 5 targets, 10%
  // comes to 0 and is raised to 1, which leaves 3. A budget of 5% is 10 for 200 targets but 0 for
  // 19, as 0.95 is rounded down. Without "batches" all targets form one batch.
  struct Case {
    std::string written;
    std::size_t selected;
    std::size_t budget;
    std::vector<std::size_t> batches;
  } cases[] = {
      {"parallel: 2", 7, 0, {7}},
      {"max_failures: 2", 7, 2, {7}},
      {"max_failures: '5%'", 200, 10, {200}},
      {"max_failures: '5%'", 19, 0, {19}},
      {"max_failures: '100%'", 3, 3, {3}},
      {"batches: [1, '10%', '100%']", 30, 0, {1, 3, 26}},
      {"batches: [1, '10%', '100%']", 5, 0, {1, 1, 3}},
      {"batches: [2]", 5, 0, {2, 2, 1}},
      {"batches: ['50%'], max_failures: 0", 3, 0, {1, 1, 1}},
      {"batches: [10, 1]", 4, 0, {4}},
      {"batches: [1]", 0, 0, {}},
  };
  for (const Case& c : cases) {
    Expected<Config> config = parse(head + c.written + "}\n");
    ASSERT_TRUE(config) << c.written << ": " << config.error().message();
    const Deployment& deployment = config->deployments[0];
    EXPECT_EQ(deployment.failureBudget(c.selected), c.budget) << c.written;
    // The sizes add up to the number selected, so no targets give an empty list rather than a
    // batch of 0.
    EXPECT_EQ(deployment.batchSizes(c.selected), c.batches) << c.written << ", " << c.selected;
    // Either "max_failures" or "batches" makes a deployment budgeted, even with a budget of 0. The
    // expectation is derived from the text, so a case that combines "parallel" with one of them
    // would need its own value.
    EXPECT_EQ(deployment.budgeted(), c.written.find("parallel") == std::string::npos) << c.written;
  }

  // Zero is valid as a failure budget but not as a batch size, where it would never get through
  // the targets. An empty list is refused too, having no last size to repeat. The space in "5 %"
  // is enough to make it invalid.
  const std::pair<std::string, std::string> invalid[] = {
      {"max_failures: ten",
       "max_failures \"ten\", want a whole number or a percentage such as \"5%\""},
      {"max_failures: -1", "max_failures -1, want a whole number or a percentage such as \"5%\""},
      {"max_failures: '101%'",
       "max_failures \"101%\", want a whole number or a percentage such as \"5%\""},
      {"max_failures: '5 %'",
       "max_failures \"5 %\", want a whole number or a percentage such as \"5%\""},
      {"batches: []", "batches [], want a list of sizes such as [1, \"10%\", \"100%\"]"},
      {"batches: 3", "batches 3, want a list of sizes such as [1, \"10%\", \"100%\"]"},
      {"batches: [1, 0]",
       "batch size 0, want a whole number of at least 1 or a percentage from \"1%\" to \"100%\""},
      {"batches: [-2]",
       "batch size -2, want a whole number of at least 1 or a percentage from \"1%\" to \"100%\""},
      {"batches: ['0%']",
       "batch size \"0%\", want a whole number of at least 1 or a percentage from \"1%\" to "
       "\"100%\""},
      {"batches: ['150%']",
       "batch size \"150%\", want a whole number of at least 1 or a percentage from \"1%\" to "
       "\"100%\""},
  };
  for (const auto& [written, message] : invalid) {
    Expected<Config> config = parse(head + written + "}\n");
    ASSERT_FALSE(config) << written;
    EXPECT_EQ(config.error().message(), "deployment 1 has " + message) << written;
  }
}

TEST(DeploymentTest, ValuesOfTheWrongKindAreReaderErrors) {
  // Lines and columns count from 1 and point at the offending value, not at its key: in "  web1:
  // [1]" the bracket is column 9. The name in parentheses is the key that holds the value. An item
  // of a list carries the key of the list, and a wrong top level has no name at all. A repeated
  // key is reported where it occurs again, along with the line of the first.
  const std::pair<std::string, std::string> cases[] = {
      {"targets:\n  - web1\n",
       "yaml: line 2, column 3: cannot decode a sequence into a mapping (targets)"},
      {"vars: [a]\n", "yaml: line 1, column 7: cannot decode a sequence into a mapping (vars)"},
      {"vars: text\n", "yaml: line 1, column 7: cannot decode a scalar into a mapping (vars)"},
      {"targets:\n  web1: [1]\n",
       "yaml: line 2, column 9: cannot decode a sequence into a mapping (web1)"},
      {"targets:\n  web1:\n    vars: [1]\n",
       "yaml: line 3, column 11: cannot decode a sequence into a mapping (vars)"},
      {"deployments: {a: 1}\n",
       "yaml: line 1, column 14: cannot decode a mapping into a sequence (deployments)"},
      {"deployments:\n  - targets: web1\n",
       "yaml: line 2, column 14: cannot decode a scalar into a sequence (targets)"},
      {"deployments:\n  - targets: [[web1]]\n",
       "yaml: line 2, column 15: cannot decode a sequence into a text (targets)"},
      {"deployments:\n  - components:\n      - [server]\n",
       "yaml: line 3, column 9: cannot decode a sequence into a mapping (components)"},
      {"deployments:\n  - components:\n      - name: [server]\n",
       "yaml: line 3, column 15: cannot decode a sequence into a text (name)"},
      {"- a\n- b\n", "yaml: line 1, column 1: cannot decode a sequence into a mapping"},
      {"targets: {web1: ~}\ntargets: {web2: ~}\n",
       "yaml: line 2, column 1: mapping key \"targets\" already defined at line 1"},
  };
  for (const auto& [data, message] : cases) {
    Expected<Config> config = parse(data);
    ASSERT_FALSE(config) << data;
    EXPECT_EQ(config.error().message(), message) << data;
  }
}

// The hosts of an inventory: node1 in the groups nodes and all, node2 too, backup1 in servers.
Inventory sampleInventory() {
  // The origin given here comes back in inventoryOrigins, followed by the name of the variable in
  // parentheses.
  auto var = [](Value value) { return InventoryVar{.value = std::move(value), .origin = "hosts"}; };
  return {.hosts = {{.name = "backup1", .vars = {{"ansible_host", var("192.0.2.10")}}},
                    {.name = "node1",
                     .vars = {{"ansible_host", var("192.0.2.11")},
                              {"ansible_user", var("inventory-user")},
                              {"level", var("inventory")}}},
                    {.name = "node2", .vars = {{"admin_pass", var("another-role")}}}},
          .groups = {{"all", {"backup1", "node1", "node2"}},
                     {"servers", {"backup1"}},
                     {"nodes", {"node1", "node2"}}},
          .sha256 = std::string(64, 'a')};
}

TEST(DeploymentTest, InventoryHostsAreTargetsLayeredBetweenTheSharedAndTheirOwnVars) {
  std::vector<std::string> asked;
  // "level" is set in all three layers and "qeli_user" in the shared and inventory ones, so each
  // step of precedence has a variable that proves it. "admin_pass" is not listed under
  // "inventory_vars". backup1 and node2 exist only in the inventory, and extra only under
  // "targets".
  Expected<Config> config = parse(R"(
inventory: [hosts.ini, more/]
inventory_vars: [level]
vars:
  qeli_user: shared-user
  level: shared
targets:
  node1:
    vars:
      level: own
  extra: {}
deployments:
  - groups: [servers]
    components: [server]
  - targets: [extra, node2]
    groups: [nodes]
    components: [node]
)",
                                  [&](const std::vector<std::string>& paths) {
                                    // Kept so that the test can check the paths the loader
                                    // received, which are those written in the file, trailing
                                    // slash included.
                                    asked = paths;
                                    return Expected<Inventory>(sampleInventory());
                                  });
  ASSERT_THAT(config, Succeeded());
  EXPECT_EQ(asked, (std::vector<std::string>{"hosts.ini", "more/"}));
  EXPECT_EQ(config->inventorySHA256, std::string(64, 'a'));
  EXPECT_EQ(config->deployments[0].targets, std::vector<std::string>{"backup1"});
  // Targets named directly come first, then the members of the groups that are not yet in the
  // list: "nodes" holds node1 and node2, but node2 is already there, so only node1 is added.
  EXPECT_EQ(config->deployments[1].targets,
            (std::vector<std::string>{"extra", "node2", "node1"}));

  Expected<std::vector<Target>> targets = config->targetsFor({"node1", "node2", "extra"});
  ASSERT_THAT(targets, Succeeded());
  const Vars& node1 = (*targets)[0].vars;
  // "ansible_host" arrives as "qeli_host", and "ansible_user" as "qeli_user", without being listed
  // under "inventory_vars".
  EXPECT_EQ(node1.string("qeli_host"), "192.0.2.11");
  EXPECT_EQ(node1.string("qeli_user"), "inventory-user") << "the inventory over the shared vars";
  EXPECT_EQ(node1.string("level"), "own") << "the target's own vars over the inventory";
  EXPECT_EQ((*targets)[0].inventoryOrigins.at("qeli_host"), "hosts (ansible_host)");
  // A variable that is not taken over is left undefined, but its name is kept in inventoryIgnored
  // so that it can be reported.
  EXPECT_FALSE((*targets)[1].vars.isDefined("admin_pass"));
  EXPECT_EQ((*targets)[1].inventoryIgnored, std::vector<std::string>{"admin_pass"});
  EXPECT_EQ((*targets)[2].vars.string("qeli_user"), "shared-user");
}

TEST(DeploymentTest, InventoryErrors) {
  const auto loader = [](const std::vector<std::string>&) {
    return Expected<Inventory>(sampleInventory());
  };
  // The first text has neither targets nor an inventory, yet the unknown group is what gets
  // reported.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"deployments:\n  - groups: [webs]\n    components: [node]\n",
       "deployment 1 references unknown group \"webs\""},
      {"inventory: {a: b}\ndeployments:\n  - groups: [nodes]\n    components: [node]\n",
       "yaml: line 1, column 12: cannot decode a mapping into a sequence (inventory)"},
  };
  for (const auto& c : cases) {
    // Inside namespace qel, "testing" finds qel::testing first, so the matcher of GoogleMock needs
    // the leading colons.
    EXPECT_THAT(parse(c.text, loader), testing::FailedWith(::testing::HasSubstr(c.error)))
        << c.text;
  }
  // The loader's error comes back with its message unchanged, and ahead of the complaint that the
  // empty list of deployments would cause. A single path may be written without a list.
  EXPECT_THAT(parse("inventory: hosts.ini\ndeployments: []\n",
                    [](const std::vector<std::string>&) {
                      return Expected<Inventory>(fail(Error("inventory hosts.ini:3: bad line")));
                    }),
              testing::FailedWith("inventory hosts.ini:3: bad line"));
}

}  // namespace
}  // namespace qel::config
