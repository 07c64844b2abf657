#pragma once

#include "e2e/deployment.h"
#include "e2e/testbed.h"

namespace qel::e2e {

// On an installed pair whose Server runs: the Server's keystore line is pointed at a copy of the
// keystore and the Server restarted by hand, so that it serves with the copy. A dry run then tells
// that the run would restart the Server; the run puts the line back and restarts the Server
// exactly once, onto the keystore the line names; a second run restarts nothing. Only the Server's
// target runs.
void expectKeystoreDriftRestartsTheServerOnce(const Testbed& bed, const Secrets& secrets);

}  // namespace qel::e2e
