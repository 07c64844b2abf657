#pragma once

#include "e2e/testbed.h"

namespace qel::e2e {

// On a host whose firewalld the installation configured, every question and change of the
// firewall steps is made through busctl and through firewall-cmd in each situation (the rules
// absent, in the running configuration only, stored only, both; firewalld stopped and starting;
// a zone that does not exist): both give the same answers and leave the same running and stored
// configuration. The host ends with both rules in place, as the installation left it.
void expectFirewallClientsAgree(const Testbed& bed, const Host& server);

}  // namespace qel::e2e
