#pragma once

#include "install/context.h"
#include "modules/command_module.h"
#include "util/error.h"

namespace qel::install {

// Installs the Node on one target, imports its Server's certificate and registers it with that
// Server. The Server's address comes from the Node's variables or, when they lack it, from the
// Server installed earlier in the same run.
struct NodeInstaller {
  Error run(Context& ctx) const;
};

// Pieces of the installer, open to the tests.
namespace detail {

// The outcome of the certificate import script: a certificate the keystore already holds is no
// failure.
Change certificateImportOutcome(const modules::CommandChange& run);

// The outcome of the registration tool: a Node the Server already knows is no change.
Change registrationOutcome(const modules::CommandChange& run);

}  // namespace detail

}  // namespace qel::install
