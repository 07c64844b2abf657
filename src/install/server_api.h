#pragma once

#include <string>

#include "install/context.h"
#include "modules/uri_module.h"
#include "util/error.h"

namespace qel::install {

// A successful login to the Server's API: the response that carried the session cookie, and
// whether the admin password still has to be replaced.
struct ServerLogin {
  modules::URIResult result;
  bool changePassword = false;
};

// Logs in as admin and replaces the initial password with admin_pass while the initial one still
// works. A dry run only says that it skipped this.
Error changeAdminPassword(Context& ctx);

// The step "Login to the Server": tries orig_admin_pass, then admin_pass, retrying while the
// Server cannot be reached or is still starting.
Expected<ServerLogin> loginToServer(Context& ctx);

// One login request as admin with password.
modules::URIOutcome serverAPILogin(Context& ctx, const std::string& password);

// Whether status is the Server's answer to wrong credentials: 400, 401 or 403.
bool isAuthFailure(int status);

}  // namespace qel::install
