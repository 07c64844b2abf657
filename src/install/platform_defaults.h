#pragma once

#include <string>
#include <string_view>

#include "config/component_name.h"
#include "config/vars.h"
#include "platform/platform_info.h"

namespace qel::install {

// The product's package repository host. A placeholder: operators point mervanth_repo at their
// own mirror or at the vendor's repository.
inline constexpr std::string_view kProductRepoHost = "repo.mervanth.example";
// The MariaDB project's public package repositories.
inline constexpr std::string_view kMariaDBRPMRepoHost = "rpm.mariadb.org";
inline constexpr std::string_view kMariaDBDebianRepoHost = "deb.mariadb.org";

// Fills in the platform-dependent variables of a component that no layer defined; a key present
// with a null value counts as defined and is kept.
void applyPlatformDefaults(config::ComponentName component, config::Vars& vars,
                           const platform::PlatformInfo& platform);

// The directory of package repository definitions of an OS family.
std::string packageReposDir(std::string_view osFamily);

// The product repository address for a path segment ("kestrane" for the Server, "mervanth" for
// the Node) on the target's platform.
std::string kestraneRepoURL(std::string_view segment, const platform::PlatformInfo& platform);

// The MariaDB repository address of a version for the target's platform; empty for a family
// without one.
std::string mariaDBRepoURL(std::string_view version, const platform::PlatformInfo& platform);

// Stores value under key unless the key is defined.
void setDefault(config::Vars& vars, const std::string& key, std::string value);

}  // namespace qel::install
