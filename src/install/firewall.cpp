#include "install/firewall.h"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "install/command_failure.h"
#include "util/cancel.h"
#include "util/retry.h"

namespace qel::install {
namespace {

constexpr int kReadinessAttempts = 12;
constexpr int kReadinessLimitSeconds = 10;
constexpr int kCommandLimitSeconds = 30;

const std::string kZone = "--zone=public";
// One argument: firewall-cmd parses the rule itself, spaces included.
const std::string kForwardRule = "rule family=ipv4 forward-port port=443 protocol=tcp to-port=8181";

const std::vector<std::string> kReadinessTest = {"firewall-cmd", "--state"};
const std::vector<std::string> kPortQuery = {"firewall-cmd", kZone, "--query-port=8181/tcp"};
const std::vector<std::string> kPortAdd = {"firewall-cmd", kZone, "--add-port=8181/tcp",
                                           "--permanent"};
const std::vector<std::string> kForwardQuery = {"firewall-cmd", kZone,
                                                "--query-rich-rule=" + kForwardRule};
const std::vector<std::string> kForwardAdd = {"firewall-cmd", kZone,
                                              "--add-rich-rule=" + kForwardRule, "--permanent"};
const std::vector<std::string> kReload = {"firewall-cmd", "--reload"};

// A port or rule the firewall steps add, as the recorded change names it, and the runtime query
// that asks for it.
struct Addition {
  std::string item;
  std::vector<std::string> query;
};
const Addition kPortAddition = {"port 8181/tcp", kPortQuery};
const Addition kForwardAddition = {kForwardRule, kForwardQuery};

// "timeout", the limit in seconds, then args.
std::vector<std::string> firewallCommand(int seconds, const std::vector<std::string>& args) {
  std::vector<std::string> command = {"timeout", std::to_string(seconds)};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// Runs args on the target under the timeout program with a limit in seconds; a query only reads
// the firewall's state, also in a dry run.
exec::Outcome firewallCommandWithTimeout(Context& ctx, int seconds,
                                         const std::vector<std::string>& args, bool query) {
  exec::Command command;
  command.args = firewallCommand(seconds, args);
  command.query = query;
  return ctx.modules.exec->run(ctx.stop, command);
}

// The body of the step "Wait for firewalld": up to 12 readiness tests, ctx.firewallPause apart.
// Never reports a change. A dry run tests once: a firewalld that is not running yet would be
// started by the steps before, which a dry run only describes.
Change waitForFirewalld(Context& ctx) {
  exec::Outcome last;
  Error interrupted = retry(ctx.stop, kReadinessAttempts, ctx.firewallPause, [&](int) {
    last = firewallCommandWithTimeout(ctx, kReadinessLimitSeconds, kReadinessTest, true);
    return ctx.dryRun() || last.error || last.result.ok() ? Attempt::kFinal : Attempt::kAgain;
  });
  if (interrupted) return {false, interrupted};
  if (last.error) return {false, last.error};
  if (last.result.ok() || ctx.dryRun()) return {};
  // The last failed test gets its pause too before the wait gives up, as every failed test does.
  if (sleepFor(ctx.stop, ctx.firewallPause)) return {false, kCancelled};
  return {false,
          Error(fmt::format("firewalld did not become ready: {}", commandFailure(last.result)))};
}

// Runs the step stepName whose body asks the running configuration with the query args; true when
// the rule is in place. In a dry run a firewall that cannot answer (not running yet) has no rules.
Expected<bool> firewallRuleExists(Context& ctx, const std::string& stepName,
                                  const std::vector<std::string>& args) {
  bool exists = false;
  Error error = ctx.step(stepName, [&]() -> Change {
    exec::Outcome outcome = firewallCommandWithTimeout(ctx, kCommandLimitSeconds, args, true);
    if (outcome.error) return {false, outcome.error};
    switch (outcome.result.exitCode) {
      case 0:
        exists = true;
        return {};
      case 1:
        return {};
      default:
        if (ctx.dryRun()) return {};
        return {false, Error(fmt::format("{}: {}", stepName, commandFailure(outcome.result)))};
    }
  });
  if (error) return fail(error);
  return exists;
}

// Records the addition to the running configuration, which the reload brings, and to the stored
// one unless it holds the addition already. Only a recorded run asks.
void recordAddition(Context& ctx, const Addition& addition) {
  std::vector<std::string> storedQuery = addition.query;
  storedQuery.insert(storedQuery.begin() + 1, "--permanent");
  exec::Outcome stored = firewallCommandWithTimeout(ctx, kCommandLimitSeconds, storedQuery, true);
  modules::FirewallChange change{.item = addition.item, .configurations = {"runtime"}};
  if (stored.error || stored.result.exitCode != 0) change.configurations.emplace_back("permanent");
  ctx.modules.changes->firewall(std::move(change));
}

// A step that always acts: it runs args and reports changed, failing when they fail. The addition,
// when given, is recorded before.
Error changeStep(Context& ctx, const std::string& stepName, const std::vector<std::string>& args,
                 std::string_view commandName, const Addition* addition = nullptr) {
  return ctx.step(stepName, [&]() -> Change {
    if (addition != nullptr && ctx.modules.changes) recordAddition(ctx, *addition);
    exec::Outcome outcome = firewallCommandWithTimeout(ctx, kCommandLimitSeconds, args, false);
    return {true, installCommandError(outcome.result, outcome.error, commandName)};
  });
}

}  // namespace

Error configureFirewall(Context& ctx) {
  if (Error error = ctx.step("Wait for firewalld", [&] { return waitForFirewalld(ctx); })) {
    return error;
  }
  // Queries ask the running configuration, so a rule stored permanently by a run that failed
  // before its reload is added again and the reload follows.
  bool added = false;
  Expected<bool> portOpen =
      firewallRuleExists(ctx, "Check if port 8181 is already open", kPortQuery);
  if (!portOpen) return portOpen.error();
  if (!*portOpen) {
    added = true;
    if (Error error = changeStep(ctx, "Firewall - open port 8181", kPortAdd, "firewall add-port",
                                 &kPortAddition)) {
      return error;
    }
  }
  Expected<bool> forwardSet = firewallRuleExists(
      ctx, "Check if port forwarding from 443 to 8181 is already set", kForwardQuery);
  if (!forwardSet) return forwardSet.error();
  if (!*forwardSet) {
    added = true;
    if (Error error = changeStep(ctx, "Firewall - redirect port 443 to 8181", kForwardAdd,
                                 "firewall add-rich-rule", &kForwardAddition)) {
      return error;
    }
  }
  if (added) return changeStep(ctx, "Reload firewalld", kReload, "firewall reload");
  return {};
}

}  // namespace qel::install
