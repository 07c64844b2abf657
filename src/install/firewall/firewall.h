#pragma once

#include "install/context.h"
#include "util/error.h"

namespace qel::install {

// Opens port 8181 and forwards port 443 to it in firewalld's public zone, permanently, reloading
// firewalld only when a rule was added. Waits for firewalld to answer first.
Error configureFirewall(Context& ctx);

}  // namespace qel::install
