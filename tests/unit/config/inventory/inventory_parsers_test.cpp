// The INI, YAML and script parsers, each read into an InventoryData and merged, shown as one line
// per host ("host: key=value ...") and one per group ("[group] host ...").

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/inventory/ini_inventory.h"
#include "config/inventory/inventory_merge.h"
#include "config/inventory/script_inventory.h"
#include "config/inventory/yaml_inventory.h"
#include "support/error_matchers.h"
#include "util/format.h"
#include "util/strings.h"

namespace qel::config {
namespace {

using qel::testing::FailedWith;
using qel::testing::Succeeded;
using ::testing::Eq;

using Parser = std::function<Error(std::string_view, InventoryData&)>;

// The name "hosts" stands for the file and comes back in origins such as hosts:2 and in error
// messages.
Error ini(std::string_view text, InventoryData& data) {
  return parseIniInventory(text, "hosts", data);
}
Error yaml(std::string_view text, InventoryData& data) {
  return parseYamlInventory(text, "site.yml", data);
}
// Keeps only success or failure. The list of hosts still to be asked is dropped here, so the test
// that needs it calls parseScriptInventory itself.
Error script(std::string_view text, InventoryData& data) {
  Expected<ScriptInventory> read = parseScriptInventory(text, "./cmdb", data);
  return read ? Error() : read.error();
}

// Puts hosts before groups in one text, so that a single comparison covers names, variables,
// membership and order. Origins and the vaulted mark are not shown and need a test of their own.
std::string show(const Inventory& inventory) {
  std::vector<std::string> lines;
  for (const InventoryHost& host : inventory.hosts) {
    std::string line = host.name + ":";
    for (const auto& [key, var] : host.vars) line += " " + key + "=" + formatValue(var.value);
    lines.push_back(line);
  }
  for (const auto& [group, hosts] : inventory.groups) {
    // The blank is added only when hosts follow, so a group without hosts shows as its bare
    // header.
    lines.push_back("[" + group + "]" + (hosts.empty() ? "" : " " + join(hosts, " ")));
  }
  return join(lines, "\n");
}

// The parser is part of the row, which lets one loop drive the INI, YAML and script readers.
struct ReadCase {
  const char* name;
  Parser parser;
  const char* text;
  const char* shown;
};

// In the first INI case top stands before any section and so lands in ungrouped, and kid is named
// as a child before its own section declares it. h1 appears twice: the first line sets port 2222,
// and the 2300 of the second changes nothing, though its variable word is added. The level of kid
// beats that of parent because kid is the deeper group. A value in a vars section runs to the end
// of the line, with the # and what follows it.
TEST(InventoryParsersTest, ReadAndMerged) {
  // In the nested YAML case n1 gets level=host, since a host's own variable beats its groups,
  // while n2 gets level=gpu, the deepest group that sets it. A bare name after hosts counts as one
  // host, and the unknown key ignored does no harm. In the script case simple has none of the keys
  // hosts, vars or children, so it becomes a group holding a host of the same name with x as its
  // variable. ghost has variables but no group, and does not show up.
  const ReadCase cases[] = {
      {"ini sections declared after use, port only where the host is new", ini,
       "top count=3\n"
       "[parent:children]\n"
       "kid\n"
       "[kid]\n"
       "h1:2222 flag=True\n"
       "h1:2300 word=\"a b\"\n"
       "[kid:vars]\n"
       "level = kid # kept whole\n"
       "[parent:vars]\n"
       "level=1\n"
       "deep=[1, 'x']\n",
       "top: count=3\n"
       "h1: ansible_port=2222 deep=[1 x] flag=true level=kid # kept whole word=a b\n"
       "[all] top h1\n[ungrouped] top\n[parent] h1\n[kid] h1"},
      {"ini host named again leaves ungrouped", ini, "h1\n[g]\nh1\n",
       "h1:\n[all] h1\n[ungrouped]\n[g] h1"},
      {"yaml nested to any depth, a host in several groups is one", yaml,
       "all:\n"
       "  vars: {level: all, on_word: on}\n"
       "  hosts:\n"
       "    'edge[1:2]:2201':\n"
       "  children:\n"
       "    nodes:\n"
       "      vars: {level: nodes}\n"
       "      hosts: {n1: {level: host}}\n"
       "      children:\n"
       "        gpu:\n"
       "          hosts: {n1: {gpu: yes}, n2: }\n"
       "          vars: {level: gpu}\n"
       "    storage:\n"
       "      hosts: n2\n"
       "      ignored: [1]\n",
       "edge1: ansible_port=2201 level=all on_word=true\n"
       "edge2: ansible_port=2201 level=all on_word=true\n"
       "n1: gpu=true level=host on_word=true\n"
       "n2: level=gpu on_word=true\n"
       "[all] edge1 edge2 n1 n2\n[ungrouped] edge1 edge2\n[nodes] n1 n2\n[gpu] n1 n2\n"
       "[storage] n2"},
      {"yaml empty document", yaml, "", "[all]\n[ungrouped]"},
      {"script groups as lists, objects and host variables", script,
       "{\"web\": {\"hosts\": [\"w1\"], \"vars\": {\"a\": \"yes\"}, \"children\": [\"db\"]},\n"
       " \"db\": [\"d1\"],\n"
       " \"simple\": {\"x\": 1},\n"
       " \"_meta\": {\"hostvars\": {\"w1\": {\"h\": true}, \"ghost\": {\"g\": 1}}}}",
       "w1: a=yes h=true\nd1: a=yes\nsimple: x=1\n"
       "[all] w1 d1 simple\n[ungrouped]\n[web] w1 d1\n[db] d1\n[simple] simple"},
  };
  for (const ReadCase& c : cases) {
    // Parsers add to the data they are given, so a shared one would carry the hosts of one case
    // into the next.
    InventoryData data;
    ASSERT_THAT(c.parser(c.text, data), Succeeded()) << c.name;
    EXPECT_EQ(show(mergeInventory(data, {})), c.shown) << c.name;
  }
}

TEST(InventoryParsersTest, OriginsAndVaultedValues) {
  // One InventoryData takes four reads in turn. They share the group g and the host h1, so the
  // merge yields one host whose variables come from different sources.
  InventoryData data;
  ASSERT_THAT(ini("[g]\nh1 a=1\n[g:vars]\nb=2\n", data), Succeeded());
  ASSERT_THAT(yaml("g:\n  hosts:\n    h1:\n      c: !vault |\n        $ANSIBLE_VAULT;1.1;AES256\n"
                   "        6162\n      plain: {__ansible_vault: x}\n",
                   data),
              Succeeded());
  ASSERT_THAT(
      yaml("{\"g\": {\"hosts\": {\"h1\": {\"d\": {\"__ansible_vault\": \"x\"}, \"n\": 1e3}}}}",
           data),
      Succeeded());
  ASSERT_THAT(
      script("{\"g\": {\"hosts\": [\"h1\"], \"vars\": {\"e\": {\"__ansible_vault\": \"y\"}, "
             "\"f\": {\"__ansible_unsafe\": \"{{ t }}\"}}}}",
             data),
      Succeeded());
  Inventory inventory = mergeInventory(data, {});
  ASSERT_EQ(inventory.hosts.size(), 1u);
  const auto& vars = inventory.hosts.front().vars;
  // The columns are key, origin, whether the value is vaulted, and the value as formatValue shows
  // it.
  const std::tuple<const char*, const char*, bool, const char*> expected[] = {
      {"a", "hosts:2", false, "1"},
      {"b", "hosts:4", false, "2"},
      {"c", "site.yml:4", true, "$ANSIBLE_VAULT;1.1;AES256\n6162\n"},
      {"plain", "site.yml:7", false, "map[__ansible_vault:x]"},
      {"d", "site.yml:1", true, "x"},
      {"n", "site.yml:1", false, "1000"},
      {"e", "inventory script ./cmdb", true, "y"},
      {"f", "inventory script ./cmdb", false, "{{ t }}"},
  };
  for (auto [key, origin, vaulted, text] : expected) {
    // Comes before the lookups, so that a missing key fails under its name and not inside at().
    ASSERT_TRUE(vars.contains(key)) << key;
    EXPECT_EQ(vars.at(key).origin, origin) << key;
    EXPECT_EQ(vars.at(key).vaulted, vaulted) << key;
    EXPECT_EQ(formatValue(vars.at(key).value), text) << key;
  }
}

TEST(InventoryParsersTest, ScriptWithoutMetaLeavesHostsToAsk) {
  InventoryData data;
  Expected<ScriptInventory> read =
      parseScriptInventory("{\"a\": [\"p1\", \"p2\"], \"b\": [\"p2\"]}", "./cmdb", data);
  ASSERT_THAT(read, Succeeded());
  // p2 is in both groups but is to be asked once, in the place where it was first named.
  EXPECT_THAT(read->hostsToAsk, ::testing::ElementsAre("p1", "p2"));
  // The answer for a host goes into the same data as the list did, before the merge. p1 is left
  // unasked and simply has no variables.
  ASSERT_THAT(parseScriptHostVars("{\"x\": 1}", "./cmdb", "p2", data), Succeeded());
  EXPECT_EQ(show(mergeInventory(data, {})),
            "p1:\np2: x=1\n[all] p1 p2\n[ungrouped]\n[a] p1 p2\n[b] p2");
}

// The message is compared as a whole, without a pattern.
struct ErrorCase {
  Parser parser;
  const char* text;
  const char* message;
};

TEST(InventoryParsersTest, ErrorsNameTheFileAndLineOrKeyPath) {
  // Rows with a password or token expect a message that tells the place and not the text. In "h
  // ansible_password=s3 cret" the host is word 1, so the stray cret is word 3. In the broken JSON
  // of the script the unquoted value starts at byte 14, counted from 1: one brace, ten bytes of
  // quoted key, a colon and a blank come before it.
  const ErrorCase cases[] = {
      {ini, "[a:children]\nb\n",
       "inventory hosts:2: section [a:children] names group b, which no section declares"},
      {ini, "[a:vars]\nx=1\n",
       "inventory hosts:1: section [a:vars] is for a group that no section declares"},
      {ini, "[a:foo]\n",
       "inventory hosts:1: section [a:foo]: a section's type is hosts, children or vars"},
      {ini, "[a b]\n",
       "inventory hosts:1: invalid section [a b]: a section is [group] or [group:type], without "
       "blanks"},
      {ini, "# c\n\nh:\n", "inventory hosts:3: host h: ends in ':', which only a port may follow"},
      {ini, "h ansible_password=\"s3cret\n", "inventory hosts:1: no closing quotation"},
      {ini, "h ansible_password=s3 cret\n",
       "inventory hosts:1: host h: word 3 is no key=value "
       "variable"},
      {ini, "[a]\nh\n[a:vars]\nsecret_token\n",
       "inventory hosts:4: section [a:vars] holds a line that is no key=value variable"},
      {ini, "[b]\n[a:children]\nb\n[b:children]\na\n",
       "inventory hosts:5: adding group a as a child of b makes a loop of groups"},
      {ini, "[a]\nh v={1, 2}\n",
       "inventory hosts:2: host h: variable v: a Python set has no counterpart here"},
      {ini, "[a]\n[a:vars]\nansible_group_priority=high\n",
       "inventory hosts:3: ansible_group_priority of group a is no integer"},
      {ini, "[a:children]\nb c\n",
       "inventory hosts:2: section [a:children] holds b c, which is no group name"},
      {yaml, "- a\n", "inventory site.yml: the top level is no mapping of groups"},
      {yaml, "plugin: aws_ec2\n",
       "inventory site.yml: configures an inventory plugin, which is not read here"},
      {yaml, "all:\n  hosts: [a, b]\n",
       "inventory site.yml: all.hosts: is neither a mapping nor a name"},
      {yaml, "all:\n  children:\n    nodes:\n      hosts:\n        node1: [1]\n",
       "inventory site.yml: all.children.nodes.hosts.node1: the host's variables are no mapping"},
      {yaml, "all:\n  children:\n    nodes:\n      hosts:\n        'n[1]':\n",
       "inventory site.yml: all.children.nodes.hosts.n[1]: host n[1]: host range must be "
       "begin:end or begin:end:step"},
      {yaml, "all:\n  children:\n    a:\n      children:\n        all:\n",
       "inventory site.yml: all.children.a: adding group a as a child of all makes a loop of "
       "groups"},
      {yaml, "all:\n  hosts:\n    a: {x: 1}\n    a: {x: 2}\n",
       "inventory site.yml: yaml: line 4, column 5: mapping key \"a\" already defined at line 3"},
      {yaml, "all:\n  vars:\n    password: [unclosed\n",
       "inventory site.yml: yaml: line 4, column 1: end of sequence flow not found"},
      {script, "[1]", "inventory script ./cmdb printed JSON for --list that is no object"},
      {script, "{\"password\": s3cret}",
       "inventory script ./cmdb printed no JSON for --list: syntax error at byte 14"},
      {script, "{\"g\": {\"hosts\": \"h\"}}",
       "inventory script ./cmdb printed g: hosts is no list"},
      {script, "{\"g\": {\"vars\": [1]}}", "inventory script ./cmdb printed g: vars is no object"},
      {script, "{\"g\": {\"hosts\": [1]}}",
       "inventory script ./cmdb printed g: a host name is no text"},
      {script, "{\"g\": {\"children\": [\"g\"]}}",
       "inventory script ./cmdb printed g: adding group g as a child of g makes a loop of groups"},
      {script, "{\"g\": [\"h\"], \"_meta\": {\"hostvars\": {\"h\": [1]}}}",
       "inventory script ./cmdb printed h: the host's variables are no object"},
  };
  for (const ErrorCase& c : cases) {
    InventoryData data;
    // Eq asks for the exact message, so one that also quoted the offending value would fail here.
    EXPECT_THAT(c.parser(c.text, data), FailedWith(Eq(c.message))) << c.text;
  }
}

}  // namespace
}  // namespace qel::config
