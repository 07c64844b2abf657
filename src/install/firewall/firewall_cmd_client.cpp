#include "install/firewall/firewall_cmd_client.h"

#include <string>
#include <vector>

#include "install/command_failure.h"

namespace qel::install {
namespace {

// "port" or "rich-rule", as the options name the rule's kind.
std::string optionKind(const FirewallRule& rule) {
  return rule.kind == FirewallRule::Kind::kPort ? "port" : "rich-rule";
}

// --query-port=8181/tcp, --add-rich-rule=<rule>: one argument, spaces and all.
std::string ruleOption(const std::string& verb, const FirewallRule& rule) {
  return "--" + verb + "-" + optionKind(rule) + "=" + rule.text;
}

// Exit status 0 is yes; 1 is no where no is an answer; anything else fails.
FirewallAnswer answerOf(const exec::Outcome& outcome, bool noIsAnAnswer) {
  if (outcome.error) return {.error = outcome.error};
  if (outcome.result.ok()) return {.verdict = FirewallAnswer::Verdict::kYes};
  if (noIsAnAnswer && outcome.result.exitCode == 1) {
    return {.verdict = FirewallAnswer::Verdict::kNo};
  }
  return {.verdict = FirewallAnswer::Verdict::kFailed, .failure = commandFailure(outcome.result)};
}

}  // namespace

FirewallAnswer FirewallCmdClient::state() {
  FirewallAnswer answer =
      answerOf(run_(kReadinessLimitSeconds, {"firewall-cmd", "--state"}, true), false);
  // firewall-cmd says "not running" (or "failed") with a status of its own.
  if (answer.verdict == FirewallAnswer::Verdict::kFailed) {
    answer.verdict = FirewallAnswer::Verdict::kNo;
  }
  return answer;
}

FirewallAnswer FirewallCmdClient::queryRuntime(const FirewallRule& rule) {
  return answerOf(run_(kCommandLimitSeconds,
                       {"firewall-cmd", "--zone=" + rule.zone, ruleOption("query", rule)}, true),
                  true);
}

FirewallAnswer FirewallCmdClient::queryPermanent(const FirewallRule& rule) {
  return answerOf(
      run_(kCommandLimitSeconds,
           {"firewall-cmd", "--permanent", "--zone=" + rule.zone, ruleOption("query", rule)}, true),
      true);
}

FirewallAnswer FirewallCmdClient::addPermanent(const FirewallRule& rule) {
  // firewall-cmd warns about a rule stored already and ends with status 0.
  return answerOf(
      run_(kCommandLimitSeconds,
           {"firewall-cmd", "--zone=" + rule.zone, ruleOption("add", rule), "--permanent"}, false),
      false);
}

FirewallAnswer FirewallCmdClient::reload() {
  return answerOf(run_(kCommandLimitSeconds, {"firewall-cmd", "--reload"}, false), false);
}

}  // namespace qel::install
