#include "install/firewall/firewall.h"

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "install/firewall/firewall_client_choice.h"
#include "install/firewall/firewall_command.h"
#include "util/cancel.h"
#include "util/retry.h"

namespace qel::install {
namespace {

constexpr int kReadinessAttempts = 12;

// A port or rule the firewall steps add, as the recorded change names it.
struct Addition {
  std::string item;
  FirewallRule rule;
};
const Addition kPortAddition = {
    "port 8181/tcp", {.kind = FirewallRule::Kind::kPort, .zone = "public", .text = "8181/tcp"}};
const std::string kForwardRule = "rule family=ipv4 forward-port port=443 protocol=tcp to-port=8181";
const Addition kForwardAddition = {
    kForwardRule, {.kind = FirewallRule::Kind::kRichRule, .zone = "public", .text = kForwardRule}};

// Chooses the target's client and tells the trace which one and why.
Expected<std::unique_ptr<FirewallClient>> chosenClient(Context& ctx) {
  Expected<FirewallClientChoice> choice =
      chooseFirewallClient(ctx.vars, firewallCommandWithTimeout(ctx.modules.exec, ctx.stop));
  if (!choice) return fail(choice.error());
  exec::traceOrNone(ctx.debug)->module("firewall_client",
                                       {{"client", choice->name}, {"reason", choice->reason}});
  return std::move(choice->client);
}

// The body of the step "Wait for firewalld": up to 12 readiness tests, ctx.firewallPause apart.
// Never reports a change. A dry run tests once: a firewalld that is not running yet would be
// started by the steps before, which a dry run only describes.
Change waitForFirewalld(Context& ctx, FirewallClient& client) {
  FirewallAnswer last;
  Error interrupted = retry(ctx.stop, kReadinessAttempts, ctx.firewallPause, [&](int) {
    last = client.state();
    return ctx.dryRun() || last.error || last.yes() ? Attempt::kFinal : Attempt::kAgain;
  });
  if (interrupted) return {.error = interrupted};
  if (last.error) return {.error = last.error};
  if (last.yes() || ctx.dryRun()) return {};
  // The last failed test gets its pause too before the wait gives up, as every failed test does.
  if (sleepFor(ctx.stop, ctx.firewallPause)) return {.error = kCancelled};
  return {.error = Error(fmt::format("firewalld did not become ready: {}", last.failure))};
}

// Runs the step stepName whose body asks the running configuration for the addition's rule; true
// when the rule is in place. In a dry run a firewall that cannot answer (not running yet) has no
// rules.
Expected<bool> firewallRuleExists(Context& ctx, FirewallClient& client, const std::string& stepName,
                                  const Addition& addition) {
  bool exists = false;
  Error error = ctx.step(stepName, [&]() -> Change {
    FirewallAnswer answer = client.queryRuntime(addition.rule);
    if (answer.error) return {.error = answer.error};
    switch (answer.verdict) {
      case FirewallAnswer::Verdict::kYes:
        exists = true;
        return {};
      case FirewallAnswer::Verdict::kNo:
        return {};
      case FirewallAnswer::Verdict::kFailed:
        if (ctx.dryRun()) return {};
        return {.error = Error(fmt::format("{}: {}", stepName, answer.failure))};
    }
    return {};
  });
  if (error) return fail(error);
  return exists;
}

// Records the addition to the running configuration, which the reload brings, and to the stored
// one unless it holds the addition already. Only a recorded run asks.
void recordAddition(Context& ctx, FirewallClient& client, const Addition& addition) {
  modules::FirewallChange change{.item = addition.item, .configurations = {"runtime"}};
  if (!client.queryPermanent(addition.rule).yes()) change.configurations.emplace_back("permanent");
  ctx.modules.changes->firewall(std::move(change));
}

// The error of a change that firewalld did not make: the executor's unchanged, else
// "<name> failed with <failure>". A dry run foresees every change taken: the change itself is only
// described, and what busctl asks before it (the stored zone) belongs to a firewalld that may not
// run yet, which the steps before would start.
Error changeError(const Context& ctx, const FirewallAnswer& answer, std::string_view name) {
  if (answer.error) return answer.error;
  if (answer.yes() || ctx.dryRun()) return {};
  return Error(fmt::format("{} failed with {}", name, answer.failure));
}

// A step that always acts: it stores the addition, or reloads without one, and reports changed,
// failing when firewalld refuses. The addition is recorded before.
Error changeStep(Context& ctx, FirewallClient& client, const std::string& stepName,
                 std::string_view changeName, const Addition* addition = nullptr) {
  return ctx.step(stepName, [&]() -> Change {
    if (addition == nullptr)
      return {.changed = true, .error = changeError(ctx, client.reload(), changeName)};
    if (ctx.modules.changes) recordAddition(ctx, client, *addition);
    return {.changed = true,
            .error = changeError(ctx, client.addPermanent(addition->rule), changeName)};
  });
}

}  // namespace

Error configureFirewall(Context& ctx) {
  std::unique_ptr<FirewallClient> client;
  if (Error error = ctx.step("Wait for firewalld", [&]() -> Change {
        Expected<std::unique_ptr<FirewallClient>> chosen = chosenClient(ctx);
        if (!chosen) return {.error = chosen.error()};
        client = std::move(*chosen);
        return waitForFirewalld(ctx, *client);
      })) {
    return error;
  }
  // Queries ask the running configuration, so a rule stored permanently by a run that failed
  // before its reload is added again and the reload follows.
  bool added = false;
  Expected<bool> portOpen =
      firewallRuleExists(ctx, *client, "Check if port 8181 is already open", kPortAddition);
  if (!portOpen) return portOpen.error();
  if (!*portOpen) {
    added = true;
    if (Error error = changeStep(ctx, *client, "Firewall - open port 8181", "firewall add-port",
                                 &kPortAddition)) {
      return error;
    }
  }
  Expected<bool> forwardSet = firewallRuleExists(
      ctx, *client, "Check if port forwarding from 443 to 8181 is already set", kForwardAddition);
  if (!forwardSet) return forwardSet.error();
  if (!*forwardSet) {
    added = true;
    if (Error error = changeStep(ctx, *client, "Firewall - redirect port 443 to 8181",
                                 "firewall add-rich-rule", &kForwardAddition)) {
      return error;
    }
  }
  if (added) return changeStep(ctx, *client, "Reload firewalld", "firewall reload");
  return {};
}

}  // namespace qel::install
