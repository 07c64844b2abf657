#pragma once

#include "install/firewall/firewall_client.h"

namespace qel::install {

// Asks firewalld through firewall-cmd, one program start per question: exit status 0 is yes, 1 is
// no for a query, anything else a failure in firewall-cmd's words.
class FirewallCmdClient final : public FirewallClient {
 public:
  explicit FirewallCmdClient(FirewallCommandRunner run) : run_(std::move(run)) {}

  FirewallAnswer state() override;
  FirewallAnswer queryRuntime(const FirewallRule& rule) override;
  FirewallAnswer queryPermanent(const FirewallRule& rule) override;
  FirewallAnswer addPermanent(const FirewallRule& rule) override;
  FirewallAnswer reload() override;

 private:
  FirewallCommandRunner run_;
};

}  // namespace qel::install
