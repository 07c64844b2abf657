#pragma once

#include <string>

#include "e2e/deployment.h"
#include "e2e/testbed.h"

namespace qel::e2e {

// The version of the Node's package installed on node, in the family's own form.
std::string installedNodeVersion(const Testbed& bed, const Host& node);

// On a pair the unpinned deployment installed, the Node's version is pinned and rolled between
// the two that the test repositories hold (1.0-1 and 1.1-1): a downgrade refused and then
// allowed, the same pin again, a version the repository lacks, the dry run of an upgrade and the
// upgrade, and an unpinned run after a pin to the older version, which installs the newest.
void expectNodeVersionPinning(const Testbed& bed, const Secrets& secrets);

// After expectNodeVersionPinning, with qeli_rollback_on_failure: an upgrade from 1.0-1 to 1.1-1
// whose health command passes on 1.0-1 only fails its gate, and the Node goes back to 1.0-1 the
// family's way and passes the gate there; the error line, the recap and the events say so. An
// upgrade without that check then leaves the Node at 1.1-1 again.
void expectFailedUpgradeRolledBack(const Testbed& bed, const Secrets& secrets);

}  // namespace qel::e2e
