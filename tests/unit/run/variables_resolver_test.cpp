/*
 * Checks how a component's variables are layered from a defaults file, the target and a settings
 * file, and how often each file is read. An in-memory file system supplies the YAML and counts the
 * reads, so one resolver can be asked twice and the counts compared. A loaded file is kept for
 * later calls, while a failed load is not.
 */
#include "run/variables_resolver.h"

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform_info.h"
#include "support/memory_file_system.h"

namespace qel::run {
namespace {

using config::ComponentName;

// The settings file wins over the target's variables, which win over the defaults; each file is
// read once, whoever asks, and a relative settings file is found beside the deployment file.
TEST(VariablesResolverTest, LayersTheFilesAndReadsEachOnce) {
  auto fs = std::make_shared<testing::MemoryFileSystem>(std::map<std::string, std::string>{
      {"/qel/defaults/node.yml", "node_port: 1\nnode_user: defaults\nnode_dir: /defaults\n"},
      {"/site/node-settings.yml", "node_port: 3\n"}});
  VariablesResolver resolver({}, fs, "/site/deployment.yml", "/qel/defaults");
  config::Target target{"n1", config::Vars()};
  // node_port is set in three layers, node_user in two and node_dir only in the defaults, so each
  // expected value (3, target, /defaults) comes from a different layer.
  target.vars.set("node_port", 2);
  target.vars.set("node_user", "target");
  const config::ComponentSpec spec{.name = "node", .settingsFile = "node-settings.yml"};
  for (int i = 0; i < 2; ++i) {
    Expected<config::Vars> vars =
        resolver.varsFor(ComponentName::kNode, spec, target, platform::PlatformInfo());
    ASSERT_TRUE(vars) << vars.error().message();
    EXPECT_EQ(vars->string("node_port"), "3");
    EXPECT_EQ(vars->string("node_user"), "target");
    EXPECT_EQ(vars->string("node_dir"), "/defaults");
  }
  EXPECT_EQ(fs->readsOf("/qel/defaults/node.yml"), 1);
  EXPECT_EQ(fs->readsOf("/site/node-settings.yml"), 1);
}

// A file that cannot be read is named, and tried again by the next user.
TEST(VariablesResolverTest, NamesAMissingFileAndTriesItAgain) {
  // server.yml exists but is empty, so the server case gets past its defaults and fails on the
  // settings file instead.
  auto fs = std::make_shared<testing::MemoryFileSystem>(
      std::map<std::string, std::string>{{"/qel/defaults/server.yml", ""}});
  VariablesResolver resolver({}, fs, "/site/deployment.yml", "/qel/defaults");
  const config::Target target{"s1", config::Vars()};
  const struct {
    ComponentName component;
    config::ComponentSpec spec;
    std::string path;
    // A defaults failure names the component as well as the path, a settings failure only the
    // path. The absolute settings path is used as it stands, not joined to /site.
    std::string message;
  } cases[] = {
      {ComponentName::kNode,
       {.name = "node", .settingsFile = ""},
       "/qel/defaults/node.yml",
       "load defaults for component node: open /qel/defaults/node.yml: file does not exist"},
      {ComponentName::kServer,
       {.name = "server", .settingsFile = "/etc/qel/s.yml"},
       "/etc/qel/s.yml",
       "open /etc/qel/s.yml: file does not exist"},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 2; ++i) {
      Expected<config::Vars> vars =
          resolver.varsFor(c.component, c.spec, target, platform::PlatformInfo());
      ASSERT_FALSE(vars) << c.path;
      EXPECT_EQ(vars.error().message(), c.message);
    }
    // Two calls made two attempts, so the first failure was not remembered.
    EXPECT_EQ(fs->readsOf(c.path), 2) << c.path;
  }
}

}  // namespace
}  // namespace qel::run
