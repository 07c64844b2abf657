// The inventories this program reads, compared with what Ansible's own ansible-inventory makes of
// the same files: every host's merged variables and every group's hosts. Where the two differ,
// Ansible is right.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "exec/local_executor.h"
#include "run/inventory/inventory_reader.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "util/strings.h"

namespace qel::run {
namespace {

using Json = nlohmann::json;
using qel::testing::Succeeded;
using qel::testing::TempDir;

constexpr const char* kVault =
    "$ANSIBLE_VAULT;1.1;AES256\n"
    "61626364\n";

// Turns the reader's value into JSON, kind by kind, recursing into lists and maps. Each as<T>() is
// tested as a pointer, except the last: whatever passes the earlier tests is dereferenced as a
// ValueMap, so a new kind of Value needs its own branch above that line.
Json toJson(const Value& value) {
  if (value.isNull()) return nullptr;
  if (const auto* b = value.as<bool>()) return *b;
  if (const auto* i = value.as<std::int64_t>()) return *i;
  // An integer above the signed maximum needs this branch to keep its digits:
  // 18446744073709551615, as in the script test, would print as a rounded 1.8446744073709552e+19
  // if it went through a double.
  if (const auto* u = value.as<std::uint64_t>()) return *u;
  if (const auto* d = value.as<double>()) return *d;
  if (const auto* s = value.as<std::string>()) return *s;
  if (const auto* list = value.as<Value::List>()) {
    Json array = Json::array();
    for (const Value& item : *list) array.push_back(toJson(item));
    return array;
  }
  Json object = Json::object();
  for (const auto& [key, item] : *value.as<ValueMap>()) object[key] = toJson(item);
  return object;
}

// A host's variables as ansible-inventory prints them, a vaulted value as its vault object.
Json toJson(const config::InventoryHost& host) {
  Json vars = Json::object();
  for (const auto& [key, var] : host.vars) {
    vars[key] = var.vaulted ? Json{{"__ansible_vault", toJson(var.value)}} : toJson(var.value);
  }
  return vars;
}

// Every host of each group that ansible-inventory lists, directly or through its children.
std::map<std::string, std::set<std::string>> groupHosts(const Json& list) {
  std::map<std::string, std::set<std::string>> hosts;
  // A std::function, since the lambda calls itself by name. The set keeps a host once however many
  // paths lead to it: in the INI test db-b reaches app through both web and backend. The recursion
  // ends only if no group is its own descendant.
  std::function<void(const std::string&, std::set<std::string>&)> collect =
      [&](const std::string& group, std::set<std::string>& into) {
        // A group may be named as a child without having an entry of its own. The list is const,
        // where operator[] on an absent key is undefined, so this check has to come first.
        if (!list.contains(group)) return;
        for (const Json& host : list[group].value("hosts", Json::array())) into.insert(host);
        for (const Json& child : list[group].value("children", Json::array())) {
          collect(child.get<std::string>(), into);
        }
      };
  for (const auto& [group, body] : list.items()) {
    // "_meta" holds the host variables and is no group. Indexing hosts creates the entry even when
    // nothing is collected, so a listed group without hosts still takes part in the comparison.
    if (group != "_meta") collect(group, hosts[group]);
  }
  return hosts;
}

// Each test writes inventories under dir_ and hands their paths to expectSameAsAnsible, which
// reads them with readInventories and with ansible-inventory and compares the two results. No
// expected values are written down in the tests, so a new case needs only new input.
class InventoryOracleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running. The path is the one ansibleList starts,
    // so the two must change together.
    if (!std::filesystem::exists("/usr/bin/ansible-inventory")) {
      GTEST_SKIP() << "ansible-inventory (Debian's ansible-core) is not installed";
    }
  }

  // What ansible-inventory --list prints for the inventories, read as JSON.
  Json ansibleList(const std::vector<std::string>& paths) {
    exec::Command command;
    command.args = {"/usr/bin/ansible-inventory", "--list"};
    // One -i for each path, in the caller's order, because a later inventory overrides an earlier
    // one.
    for (const std::string& path : paths) command.args.insert(command.args.end(), {"-i", path});
    // Its own settings only, and a source it cannot read is a failure rather than a warning.
    command.env = {{"HOME", dir_ / "home"},
                   {"ANSIBLE_CONFIG", dir_ / "none.cfg"},
                   {"ANSIBLE_LOCAL_TEMP", dir_ / "tmp"},
                   {"ANSIBLE_INVENTORY_UNPARSED_FAILED", "true"},
                   {"ANSIBLE_INVENTORY_ANY_UNPARSED_IS_FAILED", "true"},
                   {"ANSIBLE_NOCOLOR", "true"}};
    exec::Outcome outcome = exec::LocalExecutor().run(std::stop_token(), command);
    // EXPECT rather than ASSERT, as the fatal macros return without a value and this function
    // returns JSON. After a failed run the parse below may throw on the output, which GoogleTest
    // reports as a failure of the test too.
    EXPECT_THAT(outcome.error, Succeeded());
    EXPECT_EQ(outcome.result.exitCode, 0) << outcome.result.standardError;
    return Json::parse(outcome.result.standardOutput);
  }

  // Compares in both directions: our hosts and groups against Ansible's, then Ansible's groups
  // against ours. A fatal assertion here leaves only this helper, not the calling test.
  void expectSameAsAnsible(const std::vector<std::string>& paths) {
    Expected<config::Inventory> ours = readInventories(std::stop_token(), paths);
    ASSERT_THAT(ours, Succeeded());
    Json theirs = ansibleList(paths);
    const Json& hostvars = theirs["_meta"]["hostvars"];
    std::map<std::string, std::set<std::string>> theirGroups = groupHosts(theirs);

    std::set<std::string> ourHosts;
    for (const config::InventoryHost& host : ours->hosts) {
      ourHosts.insert(host.name);
      // A host that Ansible lists no variables for counts as having an empty object. A host that
      // Ansible does not know at all could pass here if we gave it no variables; the comparison
      // with "all" below catches it.
      Json expected = hostvars.value(host.name, Json::object());
      // The texts are compared because the JSON library's == treats numbers of different types as
      // equal: 1 equals 1.0 and -0.0 equals 0.0, while dump() tells them apart. Object keys are
      // kept sorted, so the order of insertion does not matter.
      EXPECT_EQ(toJson(host).dump(), expected.dump()) << "variables of " << host.name;
    }
    EXPECT_EQ(ourHosts, theirGroups["all"]);
    for (const auto& [group, hosts] : ours->groups) {
      std::set<std::string> members(hosts.begin(), hosts.end());
      // Indexing gives an empty set for a group Ansible leaves out, so such a group passes only if
      // ours has no hosts either. Order and repeats within a group are not compared.
      EXPECT_EQ(members, theirGroups[group]) << "hosts of group " << group;
    }
    for (const auto& [group, hosts] : theirGroups) {
      bool known = std::any_of(ours->groups.begin(), ours->groups.end(),
                               [&](const auto& ourGroup) { return ourGroup.first == group; });
      EXPECT_TRUE(known) << "group " << group;
    }
  }

  // Ansible runs an inventory as a program only if the file is executable, hence the explicit
  // owner-only mode. Returns the path to pass to expectSameAsAnsible.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir_.writeStub(name, body);
    std::filesystem::permissions(path, std::filesystem::perms(0700));
    return path;
  }

  TempDir dir_;
};

// Many files set "level", so its final value shows which source won. db-b is in web and backend,
// both at the same depth: by name web would come last and win, but priority 5 puts backend after
// it. Ranges are covered too: api[1:5:2] gives api1, api3 and api5, and node[a:C:20] counts
// through a-z then A-Z, giving nodea and nodeu.
TEST_F(InventoryOracleTest, IniWithRangesChildrenAndVariableFolders) {
  std::string hosts = dir_.write("site/hosts",
      "# hosts before any section are ungrouped\n"
      "solo ansible_host=192.0.2.9 flag=True lower=true count=3 ratio=1.5 none=None word=yes "
      "list=\"[1, 'a']\" map=\"{'k': 'v', 2: None}\" quoted='\"text\"' spaced=\"a b\" "
      "hex=0x1F octal=0o17 zeros=0777 under=1_000 exp=1e3 tuple=1,2 neg=-7 tail=x#comment\n"
      "[web]\n"
      "web[01:03].example.com:2222 ansible_user=deploy\n"
      "web02.example.com level=host-inline ansible_port=2200\n"
      "db-[a:c]\n"
      "; a comment of the other kind\n"
      "[web:vars]\n"
      "level=web-vars\n"
      "http_port=8080\n"
      "enabled=true\n"
      "tls=False\n"
      "raw = spaced value  # kept whole\n"
      "parsed=[1, 2] # a Python comment\n"
      "[app:children]\n"
      "web\n"
      "backend\n"
      "[backend]\n"
      "db-b:5432\n"
      "api[1:5:2] ansible_port=2201\n"
      "node[a:C:20]\n"
      "[backend:vars]\n"
      "level=backend-vars\n"
      "ansible_group_priority=5\n"
      "[app:vars]\n"
      "level=app-vars\n"
      "app_only=1\n"
      "[web2:children]\n"
      "web\n"
      "[web2:vars]\n"
      "level=web2-vars\n"
      "[all:vars]\n"
      "level=all-vars\n"
      "everywhere=yes\n");
  // YAML 1.1 reads "on" as true, whereas "everywhere=yes" in the INI section above stays text,
  // since INI values are read as Python literals.
  dir_.write("site/group_vars/all.yml", "level: gv-all\ngv_all: on\n");
  dir_.write("site/group_vars/all.yaml", "ignored: the first of the names wins\n");
  // The files of a folder are merged in name order, so app_file goes from 1 to 2. The text file,
  // the hidden file, the backup and the app.yml beside the folder each set another value, which
  // would show if one of them were read.
  dir_.write("site/group_vars/app/10-base.yml", "level: gv-app\napp_file: 1\n");
  dir_.write("site/group_vars/app/20-more.yaml", "app_file: 2\nlist: [yes, 'no', 3]\n");
  dir_.write("site/group_vars/app/notes.txt", "app_file: ignored\n");
  dir_.write("site/group_vars/app/.hidden.yml", "app_file: hidden\n");
  dir_.write("site/group_vars/app/backup.yml~", "app_file: backup\n");
  dir_.write("site/group_vars/app.yml", "app_file: beside the directory\n");
  dir_.write("site/group_vars/web.yml", "web_bool: Off\nlevel: gv-web\n");
  // 1e3 is a number in JSON but text in YAML 1.1, so the type of backend_json shows which rules
  // were applied.
  dir_.write("site/group_vars/backend.json", "{\"backend_json\": 1e3, \"level\": \"gv-backend\"}");
  dir_.write("site/host_vars/web01.example.com/a.yml", "level: hv-a\nonly_a: 1\n");
  dir_.write("site/host_vars/web01.example.com/sub/b", "level: hv-sub\n");
  // Replaces two inline values with ones of YAML's making: the text "yes" becomes false, and 3
  // becomes 16 from 0x10.
  dir_.write("site/host_vars/solo.yml", "word: no\ncount: 0x10\n");
  expectSameAsAnsible({hosts});
}

// One host per value, written inline and in a [group:vars] line, for the Python literals (and
// the texts that are none) of INI values.
TEST_F(InventoryOracleTest, IniValuesAsPythonLiterals) {
  const char* values[] = {
      "' 1'",          "'it''s'",        "\"'x' 'y'\"",   "b'x'",          "-0.0",
      ".5",            "5.",             "1E5",           "\"-0x1f\"",     "+0b101",
      "\"(1)\"",       "\"()\"",         "\"[1,]\"",      "'\"\"\"tri\"\"\"'",
      "\"'\\\\x41\\\\u00e9\\\\n'\"",     "\"r'a\\\\nb'\"", "\"f'x'\"",      "\"u'x'\"",
      "--1",           "1__0",           "0_7",           "00",            "'True # c'",
      "\"{'a': 1, 'a': 2}\"",            "'1 if 1 else 2'",                "a=b",
      "'\\d'",         "\"a\\\"b\"",     "a\\ b",         "\"-(1)\"",      "\"[1, [2, (3,)]]\"",
      "'{1.5: 1, True: 2, None: 3}'",    "9223372036854775808",            "-9223372036854775808",
      "\"'a' b'b'\"",  "'\"x\" \"y\"'",  "1e300",         "\"'''a\\nb'''\"", "inf",
      "\"\"",          "True",           "none",          "0x",            "1_000.5e-3_0",
  };
  // The inline hosts must all stand under this header before another section opens, so the other
  // sections are gathered in a separate string and appended at the end.
  std::string inventory = "[inline]\n";
  std::string sectionVars;
  for (std::size_t i = 0; i < std::size(values); ++i) {
    // The index leads back to the value: inline9 and section9 both hold +0b101, which is 5. The
    // two places can differ: on a host line the shell-like splitting removes the outer quotes, so
    // "[1,]" becomes a list, while in a vars line the quotes remain and make it a string.
    inventory += fmt::format("inline{} v={}\n", i, values[i]);
    sectionVars += fmt::format("[section{}]\nsection{}\n[section{}:vars]\nv={}\n", i, i, i,
                               values[i]);
  }
  expectSameAsAnsible({dir_.write("literals/hosts", inventory + sectionVars)});
}

// Plain YAML 1.1 words and numbers, where near neighbours differ: 0777 is 511 but 0o17 and 09 are
// text, 1:30 is 90 in base 60, and 1.0e+3 is a float but 1e3 is text. In "merged" the key written
// out beats the merged one, giving a 1 and b 3.
TEST_F(InventoryOracleTest, YamlWithNestedGroupsAndYaml11Values) {
  std::string site = dir_.write("yaml/site.yml",
      "all:\n"
      "  vars:\n"
      "    level: all-vars\n"
      "    yes_word: yes\n"
      "    on_word: On\n"
      "    y_word: y\n"
      "    octal: 0777\n"
      "    not_octal: 0o17\n"
      "    nine: 09\n"
      "    base60: 1:30\n"
      "    exp_float: 1.0e+3\n"
      "    exp_text: 1e3\n"
      "    point: 1.\n"
      "    under: 1_000\n"
      "    quoted_yes: \"yes\"\n"
      "    nothing: ~\n"
      "    date: 2001-12-14\n"
      "    stamp: 2001-12-14 21:59:43.10 -5\n"
      "    utc: 2001-12-14t21:59:43Z\n"
      "    short: 2002-1-4 1:02:03.000\n"
      "    zero_zone: 2001-12-14 21:59:43 -0\n"
      "    base: &base {a: 1, b: yes}\n"
      "    merged:\n"
      "      <<: *base\n"
      "      b: 3\n"
      "    secret: !vault |\n"
      "      $ANSIBLE_VAULT;1.1;AES256\n"
      "      61626364\n"
      "  hosts:\n"
      "    lone:\n"
      "    \"edge[1:2].example.com:2201\":\n"
      "      level: host\n"
      "  children:\n"
      "    nodes:\n"
      "      vars: {level: nodes, nodes_only: true}\n"
      "      hosts:\n"
      "        node1: {ansible_host: 192.0.2.11, level: node1-host}\n"
      "        node2:\n"
      "      children:\n"
      "        gpu:\n"
      "          vars: {level: gpu, cards: [on, off]}\n"
      "          hosts:\n"
      "            node2: {gpu: true}\n"
      "            node3:\n"
      "    storage:\n"
      "      hosts: node3\n"
      "      vars: {level: storage}\n"
      "    empty:\n");
  // Variables from a group_vars folder rank above those in the inventory itself, so node2 gets
  // gv-nodes although gpu is the deeper group. node1 keeps node1-host, set on the host.
  dir_.write("yaml/group_vars/nodes/main.yml", "from_folder: nodes\nlevel: gv-nodes\n");
  dir_.write("yaml/host_vars/node3.yaml", "host_folder: yes\n");
  expectSameAsAnsible({site});
}

TEST_F(InventoryOracleTest, ScriptWithMetaAndScriptAskedPerHost) {
  // Fails on any argument but --list: with "_meta" present, hosts need not be asked for one by
  // one. "db" is the short form, a bare list of hosts; "simple" has none of the known keys, so it
  // becomes a host of that name with x as its variable; "ghost" has variables but is in no group.
  std::string withMeta = script("cmdb/with_meta.sh",
      "[ \"$1\" = --list ] || exit 2\n"
      "cat <<'EOF'\n"
      "{\"web\": {\"hosts\": [\"w1\", \"w2\"], \"children\": [\"db\"],\n"
      "          \"vars\": {\"a\": \"yes\", \"n\": 1, \"f\": 1.5, \"big\": 18446744073709551615,\n"
      "                   \"v\": {\"__ansible_vault\": \"$ANSIBLE_VAULT;1.1;AES256\\n3031\"}}},\n"
      " \"db\": [\"d1\", \"w1\"],\n"
      " \"simple\": {\"x\": 1},\n"
      " \"lonely\": {\"children\": [\"newkid\"]},\n"
      " \"_meta\": {\"hostvars\": {\"w1\": {\"h\": true, \"a\": \"host\"}, \"ghost\": {\"g\": 1}}}}\n"
      "EOF\n");
  dir_.write("cmdb/group_vars/db.yml", "gv: 1\n");
  // Without "_meta" the script is called again with --host for each host, and p1 gets asked =
  // "p1".
  std::string perHost = script("cmdb/per_host.sh",
      "case \"$1\" in\n"
      "  --list) echo '{\"app\": [\"p1\", \"p2\"], \"all\": {\"vars\": {\"a\": \"all\"}}}' ;;\n"
      "  --host) echo \"{\\\"asked\\\": \\\"$2\\\"}\" ;;\n"
      "esac\n");
  expectSameAsAnsible({withMeta, perHost});
}

// Host names tell which file they came from, so a difference in the host sets names the file that
// only one side read.
TEST_F(InventoryOracleTest, DirectoryOfInventories) {
  dir_.write("many/01-hosts", "[a]\nfrom_ini x=1\n[a:vars]\nlevel=ini\n");
  dir_.write("many/02-more.yml", "all:\n  children:\n    a:\n      hosts:\n        from_yml:\n"
                                 "      vars:\n        level: yml\n");
  dir_.write("many/03-skipped.ini", "[a]\nfrom_dot_ini\n");
  // Here 1e3 is the number 1000.0; the unquoted 1e3 in the YAML file below is text.
  dir_.write("many/04-cloud.json",
             "{\"a\": {\"hosts\": {\"from_json\": {\"e\": 1e3, \"f\": 1.0E3, \"s\": \"yes\", "
             "\"v\": {\"__ansible_vault\": \"$ANSIBLE_VAULT;1.1;AES256\\n3031\"}}}}}");
  dir_.write("many/05-not-json.yaml", "b:\n  hosts:\n    from_yaml: {e: 1e3, o: 0777}\n");
  dir_.write("many/README.md", "[a]\nfrom_readme\n");
  dir_.write("many/.hidden", "[a]\nfrom_hidden\n");
  // Makes b a child of a, so from_sub and from_yaml also receive the variables of a,
  // from_group_vars among them.
  dir_.write("many/sub/extra", "[b]\nfrom_sub\n[a:children]\nb\n");
  dir_.write("many/group_vars/a.yml", "from_group_vars: 1\n");
  dir_.write("many/host_vars/from_sub", "host_level: 2\n");
  expectSameAsAnsible({dir_ / "many"});
}

// Values set in both inventories should end as "two", while only_one and folder_one, set in the
// first alone, survive. That shows a merge key by key rather than a replacement of the host or
// group.
TEST_F(InventoryOracleTest, SeveralInventoriesLaterOverEarlier) {
  std::string first = dir_.write("one/hosts",
      "[web]\nshared level=one only_one=1\nfirst\n[web:vars]\nwv=one\n");
  dir_.write("one/group_vars/web.yml", "gv: one\nfolder_one: 1\n");
  dir_.write("one/host_vars/shared.yml", "hv: one\n");
  std::string second = dir_.write("two/inventory.yaml",
      "web:\n  hosts:\n    shared:\n      level: two\n    second:\n  vars:\n    wv: two\n"
      "db:\n  hosts:\n    shared:\n");
  dir_.write("two/group_vars/web.yml", "gv: two\n");
  // Belongs to the second inventory's folder but applies to every host, including "first", which
  // only the first inventory names.
  dir_.write("two/group_vars/all.yml", "all_two: yes\n");
  dir_.write("two/host_vars/shared.yml", "hv: two\n");
  expectSameAsAnsible({first, second});
}

}  // namespace
}  // namespace qel::run
