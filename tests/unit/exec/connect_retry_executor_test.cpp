/*
 * Checks how ConnectRetryExecutor repeats the first command of the executor it wraps while the ssh
 * client reports that no connection came about. connectFailure decides that from a result and is
 * tested by itself first. A ScriptedExecutor stands in for the target, playing prepared results
 * and counting its runs. The pauses are real ones, so times are checked with a lower bound or a
 * wide upper one.
 */
#include "exec/connect_retry_executor.h"

#include <chrono>
#include <deque>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qel::exec {
namespace {

using namespace std::chrono_literals;

// 255 is the status ssh itself exits with on an error of its own.
const Result kRefused{"", "ssh: connect to host n7 port 22: Connection refused\r\n", 255};
const Result kReached{"Debian\n", "", 0};

// Answers each command with the next result it was given, then with kReached.
class ScriptedExecutor final : public Executor {
 public:
  explicit ScriptedExecutor(std::deque<Result> results) : results_(std::move(results)) {}
  // Ignores the stop token, so when a stop has an effect in these tests, it comes from the
  // wrapper.
  Outcome run(std::stop_token, const Command&) override {
    ++runs;
    if (results_.empty()) return {kReached, {}};
    // Copied before pop_front, which destroys the element.
    Result next = results_.front();
    results_.pop_front();
    return {next, {}};
  }
  int runs = 0;

 private:
  std::deque<Result> results_;
};

TEST(ConnectFailureTest, OnlyTheClientsWordsForAConnectionThatDidNotComeAbout) {
  // An empty reason means the result is no connect failure. The words alone do not decide: the
  // curl row also says Connection refused, but with exit code 7, so the command did run on the
  // target.
  struct Case {
    Result result;
    std::string reason;
  } cases[] = {
      {kRefused, "Connection refused"},
      {{"", "ssh: connect to host n7 port 22: Connection timed out\r\n", 255},
       "Connection timed out"},
      {{"", "ssh: connect to host n7 port 22: No route to host\r\n", 255}, "No route to host"},
      {{"", "kex_exchange_identification: Connection closed by remote host\r\n", 255},
       "kex_exchange_identification"},
      {{"", "kex_exchange_identification: read: Connection reset by peer\r\n", 255},
       "Connection reset"},
      // Permanent, or the target was reached.
      {{"", "ssh: Could not resolve hostname n7: Name or service not known\r\n", 255}, ""},
      {{"", "root@n7: Permission denied (publickey).\r\n", 255}, ""},
      {{"", "Host key verification failed.\r\n", 255}, ""},
      {{"", "curl: (7) Failed to connect: Connection refused\n", 7}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connectFailure(c.result), c.reason) << c.result.standardError;
  }
}

TEST(ConnectRetryExecutorTest, TheFirstContactIsTriedAgainWithAPauseThatDoubles) {
  // Two refusals are queued, so the third run is the first to get kReached, and one of the three
  // retries is left over.
  auto inner = std::make_shared<ScriptedExecutor>(std::deque<Result>{kRefused, kRefused});
  std::vector<ConnectRetry> told;
  std::vector<std::chrono::steady_clock::time_point> times;
  // The pause doubles from 50 ms to 100 ms, which makes the 150 ms checked at the end.
  ConnectRetryExecutor retrying(
      inner, {.retries = 3, .pause = 50ms, .onRetry = [&](const ConnectRetry& retry) {
                told.push_back(retry);
                times.push_back(std::chrono::steady_clock::now());
              }});
  const auto start = std::chrono::steady_clock::now();
  Outcome first = retrying.run({}, cmd("cat", "/etc/os-release"));
  EXPECT_EQ(first.result.standardOutput, kReached.standardOutput);
  EXPECT_EQ(inner->runs, 3);
  ASSERT_EQ(told.size(), 2U);
  EXPECT_EQ(told[0].number, 1);
  EXPECT_EQ(told[1].number, 2);
  EXPECT_EQ(told[1].retries, 3);
  EXPECT_EQ(told[1].reason, "Connection refused");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms) << "50 ms, then 100 ms";
}

TEST(ConnectRetryExecutorTest, WhatIsNotAConnectFailureAndEveryLaterCommandRunOnce) {
  // The first result has status 255 too, but an unknown host name is not worth another try. That
  // command still uses up the first contact, so the refusal that follows is returned as it is.
  auto inner = std::make_shared<ScriptedExecutor>(std::deque<Result>{
      {"", "ssh: Could not resolve hostname n7: Name or service not known\r\n", 255}, kRefused});
  int retries = 0;
  ConnectRetryExecutor retrying(inner,
                                {.retries = 2, .onRetry = [&](const ConnectRetry&) { ++retries; }});
  EXPECT_EQ(retrying.run({}, cmd("true")).result.exitCode, 255);
  EXPECT_EQ(retrying.run({}, cmd("true")).result.exitCode, 255) << "a later command";
  // Two commands and two runs: neither was repeated.
  EXPECT_EQ(inner->runs, 2);
  EXPECT_EQ(retries, 0);
}

TEST(ConnectRetryExecutorTest, RetriesRunOutWithTheLastFailureAndAStopEndsThePauseAtOnce) {
  // Three refusals match one try and two retries. A fourth run would get kReached, whose standard
  // error is empty, and the comparison would fail.
  auto exhausted = std::make_shared<ScriptedExecutor>(std::deque<Result>(3, kRefused));
  ConnectRetryExecutor twice(exhausted, {.retries = 2, .pause = 1ms});
  EXPECT_EQ(twice.run({}, cmd("true")).result.standardError, kRefused.standardError);
  EXPECT_EQ(exhausted->runs, 3);

  auto refusing = std::make_shared<ScriptedExecutor>(std::deque<Result>(3, kRefused));
  std::stop_source stop;
  // With a pause of an hour, only the stop can bring run back within the ten seconds allowed
  // below.
  ConnectRetryExecutor slow(refusing, {.retries = 2, .pause = 1h});
  // The stop comes from another thread, because run blocks this one during its pause. The jthread
  // joins when it is destroyed, before stop, which was declared earlier.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  // A stopped pause gives back the failure already at hand, and the single run counted below shows
  // that no further try was made.
  EXPECT_EQ(slow.run(stop.get_token(), cmd("true")).result.exitCode, 255);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(refusing->runs, 1);
}

}  // namespace
}  // namespace qel::exec
