/*
 * Merges the variable layers of one component and looks up a single key in the result. Each row
 * fills up to three layers (defaults file, target, settings file), while the host facts and
 * platform defaults come from one fixed host. The rows pin the order: settings over target, target
 * over facts, facts over the defaults file, and platform defaults only where no layer has the key.
 */
#include "install/component_vars.h"

#include <gtest/gtest.h>

namespace qel::install {
namespace {

using config::ComponentName;
using config::Vars;

// The expected values hold for this host only. The qeli_hostname row expects "backup1", so that
// fact follows hostname and not nodename, which is why the two differ here.
const platform::PlatformInfo kUbuntu{.hostname = "backup1",
                                     .nodename = "backup1.example.com",
                                     .osFamily = platform::OSFamily::kDebian,
                                     .distribution = "Ubuntu",
                                     .distributionRelease = "jammy",
                                     .distributionMajorVersion = "22"};

TEST(ComponentVarsTest, EachLayerOverridesTheOnesBelowAndPlatformDefaultsFillTheRest) {
  struct Case {
    std::string name;
    ValueMap defaults;
    ValueMap target;
    ValueMap settings;
    std::string key;
    Value expected;
  };
  // The last row shows that platform defaults are worked out after the merge: with mariadb_version
  // 10.6 in the defaults file and 10.11 in the settings file, the URL contains 10.11.
  const Case cases[] = {
      {"the defaults file alone", {{"server_port", 8181}}, {}, {}, "server_port", 8181},
      {"facts over the defaults file",
       {{"qeli_hostname", "from-defaults"}},
       {},
       {},
       "qeli_hostname",
       "backup1"},
      {"the target over facts",
       {},
       {{"qeli_hostname", "from-target"}},
       {},
       "qeli_hostname",
       "from-target"},
      {"the settings file over every other layer",
       {{"server_port", 8181}},
       {{"server_port", 8282}},
       {{"server_port", 8383}},
       "server_port",
       8383},
      {"a null from a higher layer is kept",
       {{"server_port", 8181}},
       {},
       {{"server_port", nullptr}},
       "server_port",
       nullptr},
      {"a platform default fills what no layer defined",
       {},
       {},
       {},
       "package_repos_dir",
       "/etc/apt/sources.list.d"},
      {"a platform default replaces no layer",
       {{"package_repos_dir", "/srv/repos"}},
       {},
       {},
       "package_repos_dir",
       "/srv/repos"},
      {"a null defines the variable for the platform defaults",
       {},
       {{"package_repos_dir", nullptr}},
       {},
       "package_repos_dir",
       nullptr},
      {"a platform default reads the highest layer",
       {{"mariadb_version", "10.6"}},
       {},
       {{"mariadb_version", "10.11"}},
       "mariadb_repo_url",
       "https://deb.mariadb.org/10.11/ubuntu"},
  };
  for (const Case& c : cases) {
    const Vars defaults(c.defaults);
    const Vars target(c.target);
    const Vars settings(c.settings);
    Vars vars = componentVars(
        ComponentName::kServer,
        {.defaults = defaults, .platform = kUbuntu, .target = target, .settings = settings});
    const Value* value = vars.find(c.key);
    // A stored null is still found, so the pointer is non-null and the value behind it compares
    // equal to nullptr. A null pointer means that no layer defined the key, and the assertion then
    // ends the test before the dereference.
    ASSERT_NE(value, nullptr) << c.name;
    EXPECT_EQ(*value, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qel::install
