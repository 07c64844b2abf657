/*
 * Turns questions and changes for firewalld into busctl command lines and reads what busctl prints
 * back into a FirewallAnswer. The public methods pass an outcome to replyValue, booleanAnswer or
 * emptyAnswer, which sort out executor errors and busctl failures before they look at the output.
 * Work on the stored configuration takes two calls: storedZone finds the object path of the zone,
 * and the real method is then called on that path. The one state kept between calls is the outcome
 * of an earlier probe, which the first state() uses up.
 */
#include "install/firewall/busctl_client.h"

#include <optional>
#include <string>
#include <utility>

#include "util/strings.h"

namespace qel::install {
namespace {

// Serves both as the bus name and as the interface that holds the state property and the reload
// method.
const std::string kBusName = "org.fedoraproject.FirewallD1";
const std::string kObject = "/org/fedoraproject/FirewallD1";
const std::string kZoneInterface = kBusName + ".zone";
const std::string kConfigObject = kObject + "/config";
const std::string kConfigInterface = kBusName + ".config";
const std::string kStoredZoneInterface = kBusName + ".config.zone";

using Verdict = FirewallAnswer::Verdict;

std::vector<std::string> busctl(BusctlForm form, std::vector<std::string> rest) {
  std::vector<std::string> args = {"busctl", "--auto-start=no"};
  if (form == BusctlForm::kJson) args.emplace_back("--json=short");
  args.insert(args.end(), std::make_move_iterator(rest.begin()),
              std::make_move_iterator(rest.end()));
  return args;
}

FirewallAnswer failedAnswer(std::string failure) {
  return {.verdict = Verdict::kFailed, .failure = std::move(failure)};
}

// The answer when busctl gave no reply: the executor's error, or busctl's failure.
std::optional<FirewallAnswer> noReply(const exec::Outcome& outcome) {
  // The executor's error is tested first, because a command that never ran has no result to judge.
  if (outcome.error) return FirewallAnswer{.error = outcome.error};
  if (!outcome.result.ok()) return failedAnswer(busctlFailure(outcome.result));
  return std::nullopt;
}

FirewallAnswer unexpected(const exec::Result& result) {
  return failedAnswer("unexpected answer from busctl: " +
                      std::string(trimSpace(result.standardOutput)));
}

// A port's number and protocol ("8181/tcp"); the signature and arguments that a method taking a
// port, or a rich rule, is given after the zone when it takes one.
std::vector<std::string> ruleArguments(const FirewallRule& rule, bool withZone) {
  // The signature has one "s" for each string that follows. Port "8181/tcp" in zone public becomes
  // sss, public, 8181, tcp with the zone, and ss, 8181, tcp without it.
  std::vector<std::string> args;
  if (rule.kind == FirewallRule::Kind::kPort) {
    const std::size_t slash = rule.text.find('/');
    args = {withZone ? "sss" : "ss"};
    if (withZone) args.push_back(rule.zone);
    args.push_back(rule.text.substr(0, slash));
    // Without a slash, the substr above has already taken the whole text as the port, and the
    // protocol is sent as an empty string.
    args.push_back(slash == std::string::npos ? "" : rule.text.substr(slash + 1));
  } else {
    args = {withZone ? "ss" : "s"};
    if (withZone) args.push_back(rule.zone);
    args.push_back(rule.text);
  }
  return args;
}

// Gives queryPort, addPort, queryRichRule or addRichRule, names used on both the runtime and the
// stored zone interface.
std::string member(const std::string& verb, const FirewallRule& rule) {
  return verb + (rule.kind == FirewallRule::Kind::kPort ? "Port" : "RichRule");
}

}  // namespace

std::vector<std::string> busctlStateQuery(BusctlForm form) {
  return busctl(form, {"get-property", kBusName, kObject, kBusName, "state"});
}

exec::Outcome BusctlClient::call(const std::string& path, const std::string& interface,
                                 const std::string& method, std::vector<std::string> typedArgs,
                                 bool query) {
  std::vector<std::string> rest = {"call", kBusName, path, interface, method};
  rest.insert(rest.end(), std::make_move_iterator(typedArgs.begin()),
              std::make_move_iterator(typedArgs.end()));
  return run_(kCommandLimitSeconds, busctl(form_, std::move(rest)), query);
}

// Writes value only when the answer is yes; on any other answer the caller's string stays as it
// was.
FirewallAnswer BusctlClient::replyValue(const exec::Outcome& outcome, char type, bool methodReply,
                                        std::string& value) const {
  if (std::optional<FirewallAnswer> none = noReply(outcome)) return *none;
  std::optional<std::string> read =
      busctlReplyValue(outcome.result.standardOutput, form_, type, methodReply);
  if (!read) return unexpected(outcome.result);
  value = std::move(*read);
  return {.verdict = Verdict::kYes};
}

FirewallAnswer BusctlClient::booleanAnswer(const exec::Outcome& outcome) const {
  std::string value;
  if (FirewallAnswer read = replyValue(outcome, 'b', true, value); !read.yes()) return read;
  // For type 'b' the reader lets through only "true" and "false", so whatever is not "true" here
  // is a plain no.
  return {.verdict = value == "true" ? Verdict::kYes : Verdict::kNo};
}

FirewallAnswer BusctlClient::emptyAnswer(const exec::Outcome& outcome) const {
  if (std::optional<FirewallAnswer> none = noReply(outcome)) return *none;
  // For these methods success means silence: even a lone newline on standard output makes the
  // answer kFailed.
  if (!outcome.result.standardOutput.empty()) return unexpected(outcome.result);
  return {.verdict = Verdict::kYes};
}

FirewallAnswer BusctlClient::storedZone(const std::string& zone, std::string& path) {
  return replyValue(call(kConfigObject, kConfigInterface, "getZoneByName", {"s", zone}, true), 'o',
                    true, path);
}

FirewallAnswer BusctlClient::state() {
  // The exchange empties firstState_, so a later readiness test runs a fresh query instead of
  // reading the old outcome again.
  exec::Outcome outcome = firstState_ ? *std::exchange(firstState_, std::nullopt)
                                      : run_(kReadinessLimitSeconds, busctlStateQuery(form_), true);
  // firewalld off the bus does not run, as firewall-cmd --state tells it.
  if (!outcome.error && !outcome.result.ok()) {
    return {.verdict = Verdict::kNo, .failure = busctlFailure(outcome.result)};
  }
  std::string value;
  // A busctl failure has already returned kNo above, so what can still go wrong here is an
  // executor error or output of another shape, which gives kFailed.
  if (FirewallAnswer read = replyValue(outcome, 's', false, value); !read.yes()) return read;
  if (value == "RUNNING") return {.verdict = Verdict::kYes};
  return {.verdict = Verdict::kNo, .failure = value == "FAILED" ? "failed" : "not running"};
}

FirewallAnswer BusctlClient::queryRuntime(const FirewallRule& rule) {
  return booleanAnswer(
      call(kObject, kZoneInterface, member("query", rule), ruleArguments(rule, true), true));
}

FirewallAnswer BusctlClient::queryPermanent(const FirewallRule& rule) {
  std::string zone;
  // A zone that cannot be found ends the query here. The path found stands for the zone, which is
  // why ruleArguments leaves the zone's name out.
  if (FirewallAnswer found = storedZone(rule.zone, zone); !found.yes()) return found;
  return booleanAnswer(
      call(zone, kStoredZoneInterface, member("query", rule), ruleArguments(rule, false), true));
}

FirewallAnswer BusctlClient::addPermanent(const FirewallRule& rule) {
  std::string zone;
  if (FirewallAnswer found = storedZone(rule.zone, zone); !found.yes()) return found;
  // An executor error carries kFailed too, but its failure text is empty, so the test for a rule
  // stored already does not match and the error reaches the caller.
  FirewallAnswer added = emptyAnswer(
      call(zone, kStoredZoneInterface, member("add", rule), ruleArguments(rule, false), false));
  // firewall-cmd takes a rule stored already for a warning, and so does this client.
  if (added.verdict == Verdict::kFailed && alreadyEnabled(added.failure)) {
    return {.verdict = Verdict::kYes};
  }
  return added;
}

FirewallAnswer BusctlClient::reload() {
  return emptyAnswer(call(kObject, kBusName, "reload", {}, false));
}

}  // namespace qel::install
