#pragma once

#include "install/context.h"
#include "util/error.h"

namespace qel::install {

// The step "Add package repository" of the product's repository for the target's OS family, shared
// by the Server and the Node; on the RedHat and SUSE families with mervanth_repo_gpg_key set, also
// the step "Import package repository key".
Error addMervanthRepo(Context& ctx);

}  // namespace qel::install
