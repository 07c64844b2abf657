/*
 * Picks the program that will talk to firewalld, from a variable first and otherwise from a trial
 * state query. The tests on the probe's outcome run in order: executor error, missing program,
 * refused option, absent interface. What passes them all goes to BusctlClient together with that
 * outcome. refuseFirewallClient reports the values of the variable that the choice itself would
 * silently ignore.
 */
#include "install/firewall/firewall_client_choice.h"

#include <fmt/format.h>

#include "install/command_failure.h"
#include "install/firewall/busctl_client.h"
#include "install/firewall/firewall_cmd_client.h"

namespace qel::install {
namespace {

const std::string kClientVar = "qeli_firewall_client";
const std::string kFirewallCmd = "firewall-cmd";

FirewallClientChoice firewallCmd(const FirewallCommandRunner& run, std::string reason) {
  return {.client = std::make_unique<FirewallCmdClient>(run),
          .name = kFirewallCmd,
          .reason = std::move(reason)};
}

}  // namespace

Error refuseFirewallClient(const config::Vars& vars, const std::string& target) {
  const std::string client = vars.string(kClientVar);
  if (client.empty() || client == kFirewallCmd) return {};
  return Error(
      fmt::format("{} of target {} is \"{}\": firewall-cmd is the one client it can choose",
                  kClientVar, target, client));
}

Expected<FirewallClientChoice> chooseFirewallClient(const config::Vars& vars,
                                                    const FirewallCommandRunner& run) {
  // A forced client is returned before any command runs on the target.
  if (vars.string(kClientVar) == kFirewallCmd) {
    return firewallCmd(run, kClientVar + " is firewall-cmd");
  }
  BusctlForm form = BusctlForm::kJson;
  exec::Outcome probe = run(kReadinessLimitSeconds, busctlStateQuery(form), true);
  if (!probe.error && busctlRefusedOption(probe.result)) {
    form = BusctlForm::kPlain;
    probe = run(kReadinessLimitSeconds, busctlStateQuery(form), true);
  }
  if (probe.error) return fail(probe.error);
  const exec::Result& result = probe.result;
  // timeout's status for a program it cannot find.
  if (result.exitCode == 127) {
    return firewallCmd(run, "busctl is missing: " + commandFailure(result));
  }
  // A refusal of --json has already led to the plain query, so a refusal seen here concerns an
  // option that both forms share.
  if (busctlRefusedOption(result)) {
    return firewallCmd(run, "busctl is too old: " + commandFailure(result));
  }
  std::string reason = "firewalld answers on D-Bus";
  if (!result.ok()) {
    std::string failure = busctlFailure(result);
    if (dbusInterfaceAbsent(failure)) {
      return firewallCmd(run, "firewalld's D-Bus interface is absent: " + failure);
    }
    // Any other failure, a timeout included, keeps busctl; the client's first state() then reads
    // this same outcome as kNo.
    reason = "firewalld is not on D-Bus yet: " + failure;
  }
  // result refers into probe, so the reason has to be complete before probe is moved away here.
  return FirewallClientChoice{.client = std::make_unique<BusctlClient>(run, form, std::move(probe)),
                              .name = form == BusctlForm::kJson ? "busctl --json=short" : "busctl",
                              .reason = std::move(reason)};
}

}  // namespace qel::install
