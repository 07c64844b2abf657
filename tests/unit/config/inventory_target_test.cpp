/*
 * Checks how inventoryLayerOf turns the variables of one merged inventory host into a layer under
 * this program's names. The layer holds the variables, an origin for them, and the names that were
 * ignored. The second argument lists further variables to let through. The tests follow a variable
 * through renaming, the choice between two spellings, the filter and the refusals.
 */
#include "config/inventory/inventory_target.h"

#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "util/format.h"

namespace qel::config {
namespace {

using qel::testing::FailedWith;
using qel::testing::Succeeded;
using ::testing::ElementsAre;

// Gives the variables one fixed origin, which the expected messages and origins below rely on. The
// map is taken by value so that its values can be moved out. The vaulted mark keeps its default;
// tests that need it set it afterwards.
InventoryHost hostWith(std::map<std::string, Value> values) {
  InventoryHost host{.name = "node1"};
  for (auto& [name, value] : values) {
    host.vars[name] = {.value = std::move(value), .origin = "hosts.ini:3"};
  }
  return host;
}

TEST(InventoryLayerTest, ConnectionVariablesPassInThisProgramsNames) {
  // Fifteen variables go in and fourteen come out, because ansible_become_method is only checked:
  // sudo is accepted and leaves no variable behind. The connection smart becomes ssh, and the text
  // True becomes a boolean. qeli_ssh_multiplex already has a name of this program and passes with
  // its text yes unchanged.
  Expected<InventoryLayer> layer = inventoryLayerOf(
      hostWith({{"ansible_host", "192.0.2.11"},
                {"ansible_port", 2222},
                {"ansible_user", "deploy"},
                {"ansible_ssh_private_key_file", "/keys/id"},
                {"ansible_ssh_common_args", "-o ProxyJump=jump"},
                {"ansible_ssh_extra_args", "-4"},
                {"ansible_ssh_args", "-C"},
                {"ansible_ssh_executable", "/opt/ssh"},
                {"ansible_ssh_pass", "login-secret"},
                {"ansible_become", "True"},
                {"ansible_become_user", "backup"},
                {"ansible_become_pass", "sudo-secret"},
                {"ansible_become_method", "sudo"},
                {"ansible_connection", "smart"},
                {"qeli_ssh_multiplex", "yes"}}),
      {});
  ASSERT_THAT(layer, Succeeded());
  std::map<std::string, std::string> vars;
  // Values are turned into text so that the port, given as a number, can be compared in the same
  // map as the rest.
  for (const auto& [name, value] : layer->vars.entries()) vars[name] = formatValue(value);
  EXPECT_EQ(vars, (std::map<std::string, std::string>{
                      {"qeli_connection", "ssh"},
                      {"qeli_elevate", "true"},
                      {"qeli_elevate_password", "sudo-secret"},
                      {"qeli_host", "192.0.2.11"},
                      {"qeli_password", "login-secret"},
                      {"qeli_port", "2222"},
                      {"qeli_run_as_user", "backup"},
                      {"qeli_ssh_args", "-C"},
                      {"qeli_ssh_common_args", "-o ProxyJump=jump"},
                      {"qeli_ssh_executable", "/opt/ssh"},
                      {"qeli_ssh_extra_args", "-4"},
                      {"qeli_ssh_multiplex", "yes"},
                      {"qeli_ssh_private_key_file", "/keys/id"},
                      {"qeli_user", "deploy"},
                  }));
  // A renamed variable keeps its old name in brackets after the origin, so a message can point to
  // what the inventory really says. One that was not renamed has the plain origin.
  EXPECT_EQ(layer->origins.at("qeli_host"), "hosts.ini:3 (ansible_host)");
  EXPECT_EQ(layer->origins.at("qeli_ssh_multiplex"), "hosts.ini:3");
}

TEST(InventoryLayerTest, TheLaterSpellingWinsAndBooleansReadAsTheInventoryToolReadsThem) {
  // Both spellings of a setting are present, and the ssh one must win. The order in which they are
  // written here plays no part, since hostWith takes a sorted map.
  Expected<InventoryLayer> both = inventoryLayerOf(
      hostWith({{"ansible_host", "a"}, {"ansible_ssh_host", "b"}, {"ansible_user", "u1"},
                {"ansible_ssh_user", "u2"}}),
      {});
  ASSERT_THAT(both, Succeeded());
  EXPECT_EQ(both->vars.string("qeli_host"), "b");
  EXPECT_EQ(both->vars.string("qeli_user"), "u2");

  // Booleans, numbers and words are accepted alike. A word that is not recognised, such as sure,
  // reads as false and is no error.
  struct Case {
    Value become;
    bool elevates;
  } cases[] = {{true, true},     {"True", true}, {"yes", true},  {"on", true},   {"1", true},
               {1, true},        {"t", true},    {false, false}, {"no", false},  {"off", false},
               {"False", false}, {0, false},     {"sure", false}};
  for (const Case& c : cases) {
    Expected<InventoryLayer> layer = inventoryLayerOf(hostWith({{"ansible_become", c.become}}), {});
    ASSERT_THAT(layer, Succeeded());
    EXPECT_EQ(layer->vars.boolean("qeli_elevate"), c.elevates) << formatValue(c.become);
  }
}

TEST(InventoryLayerTest, OnlyConnectionAndQeliVariablesPassUnlessNamed) {
  // None of these four passes by itself, not even the one with the ansible_ prefix, since it is no
  // connection setting. The ignored names are expected in alphabetical order, not in the order
  // given here.
  InventoryHost host = hostWith({{"admin_pass", "another-role"},
                                 {"node_name", "n1"},
                                 {"server_fqdn", "backup1.example"},
                                 {"ansible_python_interpreter", "/usr/bin/python3"}});
  Expected<InventoryLayer> plain = inventoryLayerOf(host, {});
  ASSERT_THAT(plain, Succeeded());
  EXPECT_TRUE(plain->vars.empty());
  EXPECT_THAT(plain->ignored,
              ElementsAre("admin_pass", "ansible_python_interpreter", "node_name", "server_fqdn"));

  // Naming a variable lets it through under its own name and takes it off the ignored list; the
  // other three stay there.
  Expected<InventoryLayer> named = inventoryLayerOf(host, {"server_fqdn"});
  ASSERT_THAT(named, Succeeded());
  EXPECT_EQ(named->vars.string("server_fqdn"), "backup1.example");
  EXPECT_THAT(named->ignored, ElementsAre("admin_pass", "ansible_python_interpreter", "node_name"));
}

TEST(InventoryLayerTest, RefusalsNameTheHostAndTheVariable) {
  InventoryHost vaulted = hostWith({{"ansible_become_pass", "$ANSIBLE_VAULT;1.1;AES256\n6162"}});
  // hostWith cannot set the mark, and the mark is what the refusal is about.
  vaulted.vars["ansible_become_pass"].vaulted = true;
  // The messages give host, variable and origin. The values winrm and su are quoted, but the
  // template and the encrypted password are not.
  struct Case {
    InventoryHost host;
    std::string error;
  } cases[] = {
      {hostWith({{"ansible_host", "{{ lookup('env', 'HOST') }}"}}),
       "inventory host \"node1\": ansible_host (hosts.ini:3) holds a template, which nothing here "
       "evaluates: give the value itself in the deployment file"},
      {vaulted,
       "inventory host \"node1\": ansible_become_pass (hosts.ini:3) is vault-encrypted, which "
       "nothing here reads"},
      {hostWith({{"ansible_connection", "winrm"}}),
       "inventory host \"node1\": ansible_connection (hosts.ini:3) is \"winrm\"; only ssh and "
       "local connections are made here"},
      {hostWith({{"ansible_become", true}, {"ansible_become_method", "su"}}),
       "inventory host \"node1\": ansible_become_method (hosts.ini:3) is \"su\"; hosts are "
       "elevated here with sudo only"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(inventoryLayerOf(c.host, {}), FailedWith(c.error));
  }
  // What does not pass is not read, so it is not refused either.
  InventoryHost otherRole = hostWith({{"motd", "{{ banner }}"}, {"ansible_become_method", "su"}});
  // A template or a vaulted value is refused only in a variable that passes, and motd does not.
  // The method su is no obstacle either, as this host has no ansible_become; in the table above
  // the same method fails together with ansible_become.
  otherRole.vars["motd"].vaulted = true;
  EXPECT_THAT(inventoryLayerOf(otherRole, {}), Succeeded());
  // Besides ssh, local is the other connection that is accepted.
  EXPECT_THAT(inventoryLayerOf(hostWith({{"ansible_connection", "local"}}), {}), Succeeded());
}

}  // namespace
}  // namespace qel::config
