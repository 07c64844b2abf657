/*
 * Runs applyPlatformDefaults over a table of hosts and compares the resulting variable map with
 * the expected one. A Case supplies the component, the platform and the variables already set; the
 * loop at the end builds fresh Vars from them, applies the defaults and checks the outcome.
 * Because whole maps are compared, a variable that should not be there fails the test just as a
 * wrong value does. The rows change no shared state, so their order does not matter.
 */
#include "install/platform_defaults.h"

#include <gtest/gtest.h>

namespace qel::install {
namespace {

using config::ComponentName;

// Keeps the host and node names constant, so that rows differ in the family, distribution, release
// and major version. The major version is passed separately and is not cut from the release: "9.3"
// comes with its own "9".
platform::PlatformInfo platformOf(platform::OSFamily family, std::string distribution,
                                  std::string release, std::string major) {
  // Designated initializers have to follow the order in which PlatformInfo declares its fields, so
  // reordering them there stops this from compiling.
  return {.hostname = "backup1",
          .nodename = "backup1.example.com",
          .osFamily = family,
          .distribution = std::move(distribution),
          .distributionRelease = std::move(release),
          .distributionMajorVersion = std::move(major)};
}

const platform::PlatformInfo kRocky9 = platformOf(platform::OSFamily::kRedHat, "Rocky", "9.3", "9");

struct Case {
  // Printed when the comparison fails, as the loop gives no other hint of the row.
  std::string name;
  ComponentName component;
  platform::PlatformInfo platform;
  // What was defined before the defaults are applied. An entry with a null value counts as defined
  // too.
  ValueMap given;
  // The complete map afterwards, so whatever is in given has to be repeated here.
  ValueMap expected;
};

// A variable already present is left alone even when it is null: in the row with operator values,
// mariadb_repo_url stays Value() and no URL is computed. The node rows expect no
// mariadb_distro_release or mariadb_repo_url, even where mariadb_version is given.
TEST(PlatformDefaultsTest, FillsOnlyWhatNoLayerDefined) {
  // The MariaDB URL combines version, distribution path and major version: 10.11 on Rocky 9 gives
  // 10.11/rhel/9/x86_64, while CentOS 7 keeps centos in the path. Ubuntu has its own form without
  // a major version. An absent value adds no text and is no error, so an empty major version gives
  // a repository ending in "el". The unknown family gets the yum directory and "el2" from major
  // version 2, but an empty MariaDB URL.
  const Case cases[] = {
      {"server on Ubuntu 22.04",
       ComponentName::kServer,
       platformOf(platform::OSFamily::kDebian, "Ubuntu", "jammy", "22"),
       {{"mariadb_version", "10.11"}},
       {{"mariadb_version", "10.11"},
        {"package_repos_dir", "/etc/apt/sources.list.d"},
        {"mervanth_repo", "https://repo.mervanth.example/kestrane/current/deb"},
        {"mariadb_distro_release", "jammy"},
        {"mariadb_repo_url", "https://deb.mariadb.org/10.11/ubuntu"}}},
      {"server on Rocky Linux 9",
       ComponentName::kServer,
       kRocky9,
       {{"mariadb_version", "10.11"}},
       {{"mariadb_version", "10.11"},
        {"package_repos_dir", "/etc/yum.repos.d"},
        {"mervanth_repo", "https://repo.mervanth.example/kestrane/current/el9"},
        {"mariadb_distro_release", "9.3"},
        {"mariadb_repo_url", "https://rpm.mariadb.org/10.11/rhel/9/x86_64"}}},
      {"server on CentOS 7",
       ComponentName::kServer,
       platformOf(platform::OSFamily::kRedHat, "CentOS", "7.9", "7"),
       {{"mariadb_version", "10.11"}},
       {{"mariadb_version", "10.11"},
        {"package_repos_dir", "/etc/yum.repos.d"},
        {"mervanth_repo", "https://repo.mervanth.example/kestrane/current/el7"},
        {"mariadb_distro_release", "7.9"},
        {"mariadb_repo_url", "https://rpm.mariadb.org/10.11/centos/7/x86_64"}}},
      {"server on openSUSE Leap 15",
       ComponentName::kServer,
       platformOf(platform::OSFamily::kSuse, "openSUSE Leap", "15.5", "15"),
       {{"mariadb_version", "10.11"}},
       {{"mariadb_version", "10.11"},
        {"package_repos_dir", "/etc/zypp/repos.d"},
        {"mervanth_repo", "https://repo.mervanth.example/kestrane/current/suse15"},
        {"mariadb_distro_release", "15.5"},
        {"mariadb_repo_url", "https://rpm.mariadb.org/10.11/opensuse/15/x86_64"}}},
      {"server on SLES 15",
       ComponentName::kServer,
       platformOf(platform::OSFamily::kSuse, "SLES", "15.5", "15"),
       {{"mariadb_version", "10.6"}},
       {{"mariadb_version", "10.6"},
        {"package_repos_dir", "/etc/zypp/repos.d"},
        {"mervanth_repo", "https://repo.mervanth.example/kestrane/current/suse15"},
        {"mariadb_distro_release", "15.5"},
        {"mariadb_repo_url", "https://rpm.mariadb.org/10.6/sles/15/x86_64"}}},
      {"server on an unknown family",
       ComponentName::kServer,
       platformOf(platform::OSFamily::kUnknown, "Gentoo", "2.14", "2"),
       {{"mariadb_version", "10.11"}},
       {{"mariadb_version", "10.11"},
        {"package_repos_dir", "/etc/yum.repos.d"},
        {"mervanth_repo", "https://repo.mervanth.example/kestrane/current/el2"},
        {"mariadb_distro_release", "2.14"},
        {"mariadb_repo_url", ""}}},
      {"server without a MariaDB version",
       ComponentName::kServer,
       platformOf(platform::OSFamily::kRedHat, "AlmaLinux", "", "9"),
       {},
       {{"package_repos_dir", "/etc/yum.repos.d"},
        {"mervanth_repo", "https://repo.mervanth.example/kestrane/current/el9"},
        {"mariadb_distro_release", ""},
        {"mariadb_repo_url", "https://rpm.mariadb.org//rhel/9/x86_64"}}},
      {"node without a major version",
       ComponentName::kNode,
       platformOf(platform::OSFamily::kRedHat, "", "", ""),
       {},
       {{"package_repos_dir", "/etc/yum.repos.d"},
        {"mervanth_repo", "https://repo.mervanth.example/mervanth/current/el"}}},
      {"node on Ubuntu gets no MariaDB variables",
       ComponentName::kNode,
       platformOf(platform::OSFamily::kDebian, "Ubuntu", "jammy", "22"),
       {{"mariadb_version", "10.11"}},
       {{"mariadb_version", "10.11"},
        {"package_repos_dir", "/etc/apt/sources.list.d"},
        {"mervanth_repo", "https://repo.mervanth.example/mervanth/current/deb"}}},
      {"operator values win, null included",
       ComponentName::kServer,
       kRocky9,
       {{"package_repos_dir", "/srv/repos"},
        {"mervanth_repo", "https://mirror.internal.example/server"},
        {"mariadb_distro_release", "custom"},
        {"mariadb_repo_url", Value()}},
       {{"package_repos_dir", "/srv/repos"},
        {"mervanth_repo", "https://mirror.internal.example/server"},
        {"mariadb_distro_release", "custom"},
        {"mariadb_repo_url", Value()}}},
      {"an operator's node repository is kept",
       ComponentName::kNode,
       kRocky9,
       {{"mervanth_repo", "https://mirror.internal.example/node"}},
       {{"mervanth_repo", "https://mirror.internal.example/node"},
        {"package_repos_dir", "/etc/yum.repos.d"}}},
  };
  for (const Case& c : cases) {
    // Built anew for the row, because applyPlatformDefaults writes into the Vars it is given and
    // defaults left from one host would count as defined for the next.
    config::Vars vars(c.given);
    applyPlatformDefaults(c.component, vars, c.platform);
    EXPECT_EQ(vars.entries(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qel::install
