#include "install/firewall/firewall.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "exec/dry_run_executor.h"
#include "install/command_failure.h"
#include "install/modules.h"
#include "support/error_matchers.h"
#include "support/install_context.h"
#include "support/report_lines.h"
#include "support/stop_later.h"
#include "util/cancel.h"

namespace qel::install {
namespace {

using qel::testing::stepLines;
using qel::testing::Succeeded;

// The fake matches this exact text in the query and add options, and the expected command lines
// are built from it too, so it must equal the rule that configureFirewall sends.
const std::string kRule = "rule family=ipv4 forward-port port=443 protocol=tcp to-port=8181";

// Plays firewall-cmd on a target: readiness after a number of tests, the running state of the two
// rules (an add changes only the permanent state, the reload makes it run), and answers forced
// for a given option. Records every command line.
class FakeFirewall final : public exec::Executor {
 public:
  // Number of the first --state test that succeeds: with 3, tests one and two answer exit code 252
  // and the third answers 0. The default of 1 means ready at once.
  int readyAtAttempt = 1;
  // The two running-state flags can be preset by a test and are what the queries report. Only a
  // reload changes them during a run.
  bool portOpen = false;
  bool forwardSet = false;
  // Keyed by the full option text, such as "--reload". A forced answer replaces the normal one
  // entirely, so the fake's state and its readiness counter stay untouched.
  std::map<std::string, exec::Outcome> forced;
  std::vector<std::vector<std::string>> calls;

  exec::Outcome run(std::stop_token, const exec::Command& command) override {
    // Recorded before any answer is chosen, so commands with a forced failure count in calls as
    // well.
    calls.push_back(command.args);
    EXPECT_TRUE(command.dir.empty() && command.env.empty() && !command.standardInput);
    // The first three arguments are "timeout", the seconds and "firewall-cmd", so the search
    // starts at index 3 and skips the zone. For an add this finds the --add option, since
    // --permanent comes after it. The result is dereferenced unchecked: each command must carry at
    // least one argument other than the zone from index 3 on.
    const std::string& option =
        *std::find_if(command.args.begin() + 3, command.args.end(),
                      [](const std::string& arg) { return arg != "--zone=public"; });
    if (auto given = forced.find(option); given != forced.end()) return given->second;
    if (option == "--state") {
      if (++stateTests_ < readyAtAttempt) return answer(252, "", "not running\n");
      return answer(0, "running\n", "");
    }
    // Exit code 0 means the rule is running and 1 means it is missing. Other codes count as
    // failures of the query, which the failure test covers through forced answers.
    if (option == "--query-port=8181/tcp") return answer(portOpen ? 0 : 1, "", "");
    if (option == "--query-rich-rule=" + kRule) return answer(forwardSet ? 0 : 1, "", "");
    if (option == "--add-port=8181/tcp") permanentPort_ = true;
    if (option == "--add-rich-rule=" + kRule) permanentForward_ = true;
    if (option == "--reload") {
      // The OR keeps a rule that was preset as running even if it was never added permanently, so
      // a reload in the fake never removes one.
      portOpen = portOpen || permanentPort_;
      forwardSet = forwardSet || permanentForward_;
    }
    // Adds and the reload end here, and so does any option the fake doesn't know. A misspelled
    // query would thus read as "rule present"; comparing the recorded calls is what exposes it.
    return answer(0, "success\n", "");
  }

  static exec::Outcome answer(int code, std::string out, std::string err) {
    // The result takes output, error stream and code in that order, unlike this function's
    // parameters. The empty second part means that the executor itself had no error, even when the
    // code is nonzero.
    return {exec::Result{std::move(out), std::move(err), code}, {}};
  }

 private:
  int stateTests_ = 0;
  bool permanentPort_ = false;
  bool permanentForward_ = false;
};

std::vector<std::string> timed(int seconds, std::vector<std::string> args) {
  // Puts the time limit in front: timed(10, {"firewall-cmd", "--state"}) gives timeout 10
  // firewall-cmd --state.
  args.insert(args.begin(), {"timeout", std::to_string(seconds)});
  return args;
}

// These constants use kRule and timed while they are being initialised, so they must stay below
// both in this file.
const std::vector<std::string> kState = timed(10, {"firewall-cmd", "--state"});
const std::vector<std::string> kPortQuery =
    timed(30, {"firewall-cmd", "--zone=public", "--query-port=8181/tcp"});
const std::vector<std::string> kPortAdd =
    timed(30, {"firewall-cmd", "--zone=public", "--add-port=8181/tcp", "--permanent"});
const std::vector<std::string> kForwardQuery =
    timed(30, {"firewall-cmd", "--zone=public", "--query-rich-rule=" + kRule});
const std::vector<std::string> kForwardAdd =
    timed(30, {"firewall-cmd", "--zone=public", "--add-rich-rule=" + kRule, "--permanent"});
const std::vector<std::string> kReload = timed(30, {"firewall-cmd", "--reload"});

// A check is reported as "unchanged" whether or not it finds the rule; only an add or the reload
// is reported as "updated".
const std::string kWaitDone = stepLines("backup1", "Wait for firewalld", "unchanged");
const std::string kPortChecked =
    stepLines("backup1", "Check if port 8181 is already open", "unchanged");
const std::string kForwardChecked =
    stepLines("backup1", "Check if port forwarding from 443 to 8181 is already set", "unchanged");
const std::string kPortAdded = stepLines("backup1", "Firewall - open port 8181", "updated");
const std::string kForwardAdded =
    stepLines("backup1", "Firewall - redirect port 443 to 8181", "updated");
const std::string kReloaded = stepLines("backup1", "Reload firewalld", "updated");

// The firewall-cmd client, chosen by the variable: the fake plays firewall-cmd.
class FirewallTest : public ::testing::Test {
 protected:
  FirewallTest() { ctx_.vars.set("qeli_firewall_client", "firewall-cmd"); }

  Error configure(std::shared_ptr<exec::Executor> exec) {
    ctx_.target.name = "backup1";
    qel::testing::reportTo(ctx_, out_);
    // A pause of 1 ms keeps the tests that repeat the readiness check fast.
    ctx_.firewallPause = std::chrono::milliseconds(1);
    ctx_.modules = newModules(std::move(exec), nullptr, false, nullptr);
    return configureFirewall(ctx_);
  }

  // Shared with the modules, so a test can still read the recorded calls after the run.
  std::shared_ptr<FakeFirewall> firewall_ = std::make_shared<FakeFirewall>();
  std::ostringstream out_;
  // Declared after out_ so that it is destroyed first, while the stream it was set to report to
  // still exists.
  Context ctx_;
};

TEST_F(FirewallTest, CancellationEndsTheReadinessPauseAtOnce) {
  firewall_->readyAtAttempt = 3;
  qel::testing::StopLater interrupt(std::chrono::milliseconds(100));
  // The context is filled in by hand because configure would set the pause to 1 ms, too short for
  // a stop after 100 ms to fall inside it.
  ctx_.target.name = "backup1";
  qel::testing::reportTo(ctx_, out_);
  ctx_.stop = interrupt.token();
  // Far longer than the 500 ms allowed below, so the test passes only if the stop cuts the pause
  // short. The single recorded call shows that no second readiness test follows.
  ctx_.firewallPause = std::chrono::seconds(30);
  ctx_.modules = newModules(firewall_, nullptr, false, nullptr);

  Error error = configureFirewall(ctx_);
  EXPECT_LT(interrupt.sinceStop(), std::chrono::milliseconds(500));
  EXPECT_TRUE(error.is(kCancelled));
  EXPECT_EQ(error.message(), "Wait for firewalld: context canceled");
  EXPECT_EQ(firewall_->calls, std::vector<std::vector<std::string>>{kState});
}

TEST_F(FirewallTest, AddsOnlyMissingRulesAndReloadsAfterAnAdd) {
  struct Case {
    bool portOpen;
    bool forwardSet;
    std::string report;
    std::vector<std::vector<std::string>> calls;
  };
  const Case cases[] = {
      {true, true, kWaitDone + kPortChecked + kForwardChecked, {kState, kPortQuery, kForwardQuery}},
      {true,
       false,
       kWaitDone + kPortChecked + kForwardChecked + kForwardAdded + kReloaded,
       {kState, kPortQuery, kForwardQuery, kForwardAdd, kReload}},
      {false,
       true,
       kWaitDone + kPortChecked + kPortAdded + kForwardChecked + kReloaded,
       {kState, kPortQuery, kPortAdd, kForwardQuery, kReload}},
      // Also a rule stored permanently by a run that failed before its reload: the running
      // configuration lacks it, so it is added again.
      {false,
       false,
       kWaitDone + kPortChecked + kPortAdded + kForwardChecked + kForwardAdded + kReloaded,
       {kState, kPortQuery, kPortAdd, kForwardQuery, kForwardAdd, kReload}},
  };
  for (const Case& c : cases) {
    firewall_ = std::make_shared<FakeFirewall>();
    out_.str("");
    firewall_->portOpen = c.portOpen;
    firewall_->forwardSet = c.forwardSet;
    Error error = configure(firewall_);
    EXPECT_THAT(error, Succeeded());
    EXPECT_EQ(out_.str(), c.report);
    EXPECT_EQ(firewall_->calls, c.calls);
  }
}

TEST_F(FirewallTest, SecondRunChangesNothing) {
  ASSERT_THAT(configure(firewall_), Succeeded());
  out_.str("");
  // Uses the same context and fake again: the first run's reload made both rules running, so this
  // run finds them and reports only checks.
  ASSERT_THAT(configureFirewall(ctx_), Succeeded());
  EXPECT_EQ(out_.str(), kWaitDone + kPortChecked + kForwardChecked);
}

TEST_F(FirewallTest, WaitsUntilFirewalldAnswers) {
  firewall_->readyAtAttempt = 3;
  firewall_->portOpen = firewall_->forwardSet = true;
  ASSERT_THAT(configure(firewall_), Succeeded());
  EXPECT_EQ(out_.str(), kWaitDone + kPortChecked + kForwardChecked);
  EXPECT_EQ(std::count(firewall_->calls.begin(), firewall_->calls.end(), kState), 3);
}

TEST_F(FirewallTest, GivesUpAfterTwelveReadinessTests) {
  // One more than the limit of twelve, so the firewall would be ready just after the last test
  // allowed.
  firewall_->readyAtAttempt = 13;
  const auto started = std::chrono::steady_clock::now();
  Error error = configure(firewall_);
  // Twelve pauses of 1 ms, as set by configure, give the lower bound.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(12));
  EXPECT_EQ(error.message(),
            "Wait for firewalld: firewalld did not become ready: exit code 252: not running");
  EXPECT_EQ(out_.str(), stepLines("backup1", "Wait for firewalld", "failed"));
  EXPECT_EQ(firewall_->calls, std::vector<std::vector<std::string>>(12, kState));
}

TEST_F(FirewallTest, ExecutorErrorEndsTheWaitAtOnce) {
  const Error cannotStart("fork/exec timeout: no such file or directory");
  // An empty result with an error means the command could not be run at all. Unlike exit code 252,
  // which is tried again, this ends the wait after one call, and the original error can still be
  // matched beneath the added step name.
  firewall_->forced["--state"] = {{}, cannotStart};
  Error error = configure(firewall_);
  EXPECT_EQ(error.message(), "Wait for firewalld: fork/exec timeout: no such file or directory");
  EXPECT_TRUE(error.is(cannotStart));
  EXPECT_EQ(firewall_->calls.size(), 1u);
}

TEST_F(FirewallTest, FailuresEndTheConfiguration) {
  struct Case {
    std::string option;
    exec::Outcome answer;
    std::string message;
    std::string report;
    // Counts the failing command too: a failed forward query gives 4, for the state test, port
    // query, port add and the query itself.
    std::size_t calls;
  };
  const std::string portFails =
      kWaitDone + stepLines("backup1", "Check if port 8181 is already open", "failed");
  const Case cases[] = {
      {"--query-port=8181/tcp", FakeFirewall::answer(2, "", "Error: INVALID_ZONE: public\n"),
       "Check if port 8181 is already open: Check if port 8181 is already open: exit code 2: "
       "Error: INVALID_ZONE: public",
       portFails, 2},
      {"--query-port=8181/tcp", FakeFirewall::answer(124, "", ""),
       "Check if port 8181 is already open: Check if port 8181 is already open: exit code 124",
       portFails, 2},
      {"--query-rich-rule=" + kRule,
       FakeFirewall::answer(127, "", "timeout: failed to run command 'firewall-cmd'\n"),
       "Check if port forwarding from 443 to 8181 is already set: Check if port forwarding from "
       "443 to 8181 is already set: exit code 127: timeout: failed to run command 'firewall-cmd'",
       kWaitDone + kPortChecked + kPortAdded +
           stepLines("backup1", "Check if port forwarding from 443 to 8181 is already set",
                     "failed"),
       4},
      {"--add-port=8181/tcp", FakeFirewall::answer(1, "", "  Error: ALREADY_ENABLED  \n"),
       "Firewall - open port 8181: firewall add-port failed with exit code 1: Error: "
       "ALREADY_ENABLED",
       kWaitDone + kPortChecked + stepLines("backup1", "Firewall - open port 8181", "failed"), 3},
      // The output stands in for an empty error stream.
      {"--add-rich-rule=" + kRule, FakeFirewall::answer(13, "Error: INVALID_RULE\n", " \n"),
       "Firewall - redirect port 443 to 8181: firewall add-rich-rule failed with exit code 13: "
       "Error: INVALID_RULE",
       kWaitDone + kPortChecked + kPortAdded + kForwardChecked +
           stepLines("backup1", "Firewall - redirect port 443 to 8181", "failed"),
       5},
      {"--reload", FakeFirewall::answer(1, "", ""),
       "Reload firewalld: firewall reload failed with exit code 1",
       kWaitDone + kPortChecked + kPortAdded + kForwardChecked + kForwardAdded +
           stepLines("backup1", "Reload firewalld", "failed"),
       6},
  };
  for (const Case& c : cases) {
    firewall_ = std::make_shared<FakeFirewall>();
    out_.str("");
    firewall_->forced[c.option] = c.answer;
    Error error = configure(firewall_);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(out_.str(), c.report) << c.message;
    EXPECT_EQ(firewall_->calls.size(), c.calls) << c.message;
  }
}

// A dry run asks the firewall and reports what the real run would do; a firewalld that is not
// running yet (an earlier step would start it) is tested once and has no rules.
TEST_F(FirewallTest, DryRunAsksAndDescribesTheChanges) {
  struct Case {
    std::string name;
    int readyAtAttempt;
    bool portOpen;
    bool forwardSet;
    std::string report;
  };
  const Case cases[] = {
      {"not running", 100, false, false,
       kWaitDone + kPortChecked + kPortAdded + kForwardChecked + kForwardAdded + kReloaded},
      {"port missing", 1, false, true,
       kWaitDone + kPortChecked + kPortAdded + kForwardChecked + kReloaded},
      {"in place", 1, true, true, kWaitDone + kPortChecked + kForwardChecked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    firewall_ = std::make_shared<FakeFirewall>();
    firewall_->readyAtAttempt = c.readyAtAttempt;
    firewall_->portOpen = c.portOpen;
    firewall_->forwardSet = c.forwardSet;
    out_.str("");
    ASSERT_THAT(configure(std::make_shared<exec::DryRunExecutor>(firewall_)), Succeeded());
    EXPECT_EQ(out_.str(), c.report);
    // The same three read-only commands are expected in each case. The adds and the reload appear
    // in the report but must not reach the fake.
    EXPECT_EQ(firewall_->calls,
              (std::vector<std::vector<std::string>>{kState, kPortQuery, kForwardQuery}));
  }
}

}  // namespace
}  // namespace qel::install
