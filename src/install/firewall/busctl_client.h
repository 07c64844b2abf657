#pragma once

#include <optional>
#include <string>
#include <vector>

#include "install/firewall/busctl_reply.h"
#include "install/firewall/firewall_client.h"

namespace qel::install {

// busctl's question for firewalld's state property, in the given form: what the readiness test
// asks, and what the choice of a client probes with.
std::vector<std::string> busctlStateQuery(BusctlForm form);

// Asks firewalld's D-Bus interface through busctl, one short call per question; never starts
// firewalld (--auto-start=no). A change to the stored configuration first asks for the zone's
// object there.
class BusctlClient final : public FirewallClient {
 public:
  // The outcome of a state query made already (the probe that chose this client) is the first
  // readiness test's.
  BusctlClient(FirewallCommandRunner run, BusctlForm form,
               std::optional<exec::Outcome> firstState = std::nullopt)
      : run_(std::move(run)), form_(form), firstState_(std::move(firstState)) {}

  FirewallAnswer state() override;
  FirewallAnswer queryRuntime(const FirewallRule& rule) override;
  FirewallAnswer queryPermanent(const FirewallRule& rule) override;
  FirewallAnswer addPermanent(const FirewallRule& rule) override;
  FirewallAnswer reload() override;

 private:
  // Calls method of interface on the object at path with the signature and arguments.
  exec::Outcome call(const std::string& path, const std::string& interface,
                     const std::string& method, std::vector<std::string> typedArgs, bool query);
  // The object path of zone's stored configuration, or the failure to find it.
  FirewallAnswer storedZone(const std::string& zone, std::string& path);
  // Yes with the one value of a reply of type in value, or the answer that stands for no reply.
  FirewallAnswer replyValue(const exec::Outcome& outcome, char type, bool methodReply,
                            std::string& value) const;
  FirewallAnswer booleanAnswer(const exec::Outcome& outcome) const;
  FirewallAnswer emptyAnswer(const exec::Outcome& outcome) const;

  FirewallCommandRunner run_;
  BusctlForm form_;
  std::optional<exec::Outcome> firstState_;
};

}  // namespace qel::install
