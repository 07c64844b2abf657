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

}  // namespace qel::e2e
