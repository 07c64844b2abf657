#pragma once

#include "install/context.h"
#include "util/error.h"

namespace qel::install {

// Logs in as admin and replaces the initial password with admin_pass while the initial one still
// works. A dry run only says that it skipped this.
Error changeAdminPassword(Context& ctx);

}  // namespace qel::install
