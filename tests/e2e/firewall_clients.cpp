/*
 * Drives two firewall clients through one fixed script of questions and changes on a booted host,
 * then compares what each reported and what each left behind. The host is reset and set up afresh
 * before each client's turn, so both start from the same rules. Commands enter the host through a
 * small executor, answers are reduced to short words for comparison, and the resulting
 * configuration is read back with the same commands whichever client made the changes. The order
 * of situations matters, because the last one decides the state the host is left in.
 */
#include "e2e/firewall_clients.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exec/quoting.h"
#include "install/firewall/busctl_client.h"
#include "install/firewall/firewall_cmd_client.h"
#include "install/firewall/firewall_command.h"

namespace qel::e2e {
namespace {

using install::FirewallAnswer;
using install::FirewallClient;
using install::FirewallRule;

// This text is also pasted between single quotes in the shell commands below, so it must not
// contain a single quote itself.
const std::string kRule = "rule family=ipv4 forward-port port=443 protocol=tcp to-port=8181";
const FirewallRule kPort = {
    .kind = FirewallRule::Kind::kPort, .zone = "public", .text = "8181/tcp"};
const FirewallRule kForward = {
    .kind = FirewallRule::Kind::kRichRule, .zone = "public", .text = kRule};

// Runs commands inside the host, without SSH.
class HostExecutor final : public exec::Executor {
 public:
  // Only references are kept, so the bed and the host must outlive the executor and every runner
  // that shares it.
  HostExecutor(const Testbed& bed, const Host& host) : bed_(bed), host_(host) {}
  exec::Outcome run(std::stop_token, const exec::Command& command) override {
    // The argument list is quoted into one shell line for the bed. The error stays empty, so a
    // failing command shows only in its result, and a stop request is ignored.
    return {bed_.exec(host_, exec::shellJoin(command.args)), {}};
  }

 private:
  const Testbed& bed_;
  const Host& host_;
};

// An answer as the two clients must agree on it: the verdict, or the executor's error.
std::string verdictOf(const FirewallAnswer& answer) {
  // An executor error takes precedence over the verdict. For a failed verdict the failure text is
  // dropped, so clients that word the same failure differently still agree.
  if (answer.error) return "error: " + answer.error.message();
  switch (answer.verdict) {
    case FirewallAnswer::Verdict::kYes:
      return "yes";
    case FirewallAnswer::Verdict::kNo:
      return "no";
    case FirewallAnswer::Verdict::kFailed:
      return "failed";
  }
  return "";
}

// Every question, then every change, as the firewall steps make them; the answers in order.
std::vector<std::string> askAndChange(FirewallClient& client, const FirewallRule& port,
                                      const FirewallRule& forward) {
  std::vector<std::string> answers;
  // A braced list is evaluated left to right, so the calls run in the order written. The reload
  // must stand between the permanent additions and the last two queries, because stored rules
  // reach the running configuration only through it.
  for (const FirewallAnswer& answer :
       {client.state(), client.queryRuntime(port), client.queryRuntime(forward),
        client.queryPermanent(port), client.queryPermanent(forward), client.addPermanent(port),
        client.addPermanent(forward), client.reload(), client.queryRuntime(port),
        client.queryRuntime(forward)}) {
    answers.push_back(verdictOf(answer));
  }
  return answers;
}

struct Situation {
  std::string name;
  // Run inside the host, from both rules removed and firewalld running.
  std::string setUp;
  // A zone other than public for the rules, when not empty.
  std::string zone;
};

}  // namespace

void expectFirewallClientsAgree(const Testbed& bed, const Host& server) {
  const std::string add =
      "firewall-cmd -q --zone=public --add-port=8181/tcp && "
      "firewall-cmd -q --zone=public --add-rich-rule='" +
      kRule + "'";
  const std::string store =
      "firewall-cmd -q --permanent --zone=public --add-port=8181/tcp && "
      "firewall-cmd -q --permanent --zone=public --add-rich-rule='" +
      kRule + "'";
  // firewalld is started first because an earlier situation may have stopped it. The final reload
  // replaces the running configuration with the stored one, which also drops rules that were only
  // in the running one.
  const std::string removeBoth = fmt::format(
      "systemctl start firewalld && "
      "firewall-cmd -q --permanent --zone=public --remove-port=8181/tcp && "
      "firewall-cmd -q --permanent --zone=public --remove-rich-rule='{}' && firewall-cmd -q "
      "--reload",
      kRule);
  const Situation situations[] = {
      {"absent", "true", ""},
      {"running configuration only", add, ""},
      {"stored only", store, ""},
      {"firewalld stopped", "systemctl stop firewalld", ""},
      {"firewalld starting", "systemctl stop firewalld && systemctl start --no-block firewalld",
       ""},
      {"zone missing", "true", "qelnosuchzone"},
      // Last, so that the host ends as the installation left it.
      {"both", store + " && firewall-cmd -q --reload", ""},
  };
  // Joined with semicolons so that one failing command, as when firewalld is stopped, does not cut
  // off the output of the rest.
  const std::string configuration =
      "systemctl is-active firewalld; firewall-cmd --zone=public --list-ports; "
      "firewall-cmd --zone=public --list-rich-rules; "
      "firewall-cmd --permanent --zone=public --list-ports; "
      "firewall-cmd --permanent --zone=public --list-rich-rules";
  install::FirewallCommandRunner run =
      install::firewallCommandWithTimeout(std::make_shared<HostExecutor>(bed, server), {});
  for (const Situation& situation : situations) {
    SCOPED_TRACE(situation.name);
    FirewallRule port = kPort;
    FirewallRule forward = kForward;
    if (!situation.zone.empty()) port.zone = forward.zone = situation.zone;
    std::vector<std::vector<std::string>> answers;
    std::vector<std::string> configurations;
    for (bool viaBusctl : {true, false}) {
      SCOPED_TRACE(viaBusctl ? "busctl" : "firewall-cmd");
      // Repeated for each client, since the first one's additions would otherwise still be there
      // for the second.
      exec::Result ready = bed.exec(server, removeBoth + " && " + situation.setUp);
      ASSERT_EQ(ready.exitCode, 0) << ready.standardError;
      std::unique_ptr<FirewallClient> client;
      if (viaBusctl) {
        client = std::make_unique<install::BusctlClient>(run, install::BusctlForm::kJson);
      } else {
        client = std::make_unique<install::FirewallCmdClient>(run);
      }
      // A starting firewalld is waited for as the readiness step waits, up to 12 tests.
      if (situation.name == "firewalld starting") {
        // Sleeps a second after each answer other than yes, so about 12 seconds at most; if
        // firewalld is still not ready, the script runs anyway.
        for (int attempt = 0; attempt < 12 && !client->state().yes(); ++attempt) {
          std::this_thread::sleep_for(std::chrono::seconds(1));
        }
      }
      answers.push_back(askAndChange(*client, port, forward));
      configurations.push_back(bed.exec(server, configuration).standardOutput);
      if (!situation.zone.empty()) {
        // The comparison ignores failure texts, so this extra query checks that the client names
        // the missing zone.
        FirewallAnswer refused = client->queryRuntime(port);
        EXPECT_NE(refused.failure.find("INVALID_ZONE: " + situation.zone), std::string::npos)
            << refused.failure;
      }
    }
    // Index 0 holds the busctl results and index 1 those of firewall-cmd, following the loop's
    // order.
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(configurations[0], configurations[1]);
  }
  exec::Result active = bed.exec(server, "systemctl is-active firewalld");
  EXPECT_EQ(trimmed(active.standardOutput), "active");
}

}  // namespace qel::e2e
