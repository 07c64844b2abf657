#include "util/error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/stop_later.h"
#include "util/cancel.h"

namespace qel {
namespace {

const Error kSentinel("sentinel");

TEST(ErrorTest, EmptyMeansNoError) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.message(), "");
  EXPECT_FALSE(none.cause());
}

TEST(ErrorTest, WrapKeepsCauseAndIdentity) {
  Error wrapped = Error::wrap("Install packages", Error::wrap("dnf failed", kSentinel));
  EXPECT_EQ(wrapped.message(), "Install packages: dnf failed: sentinel");
  // The search passes through both wraps to reach kSentinel.
  EXPECT_TRUE(wrapped.is(kSentinel));
  EXPECT_EQ(wrapped.cause().message(), "dnf failed: sentinel");
  EXPECT_FALSE(wrapped.is(Error("sentinel"))) << "identity, not equal text, decides";
}

TEST(ErrorTest, ExtendAddsWhatFollowedAndKeepsIdentity) {
  Error extended = Error::extend(Error::wrap("Start", kSentinel), "rolled back");
  EXPECT_EQ(extended.message(), "Start: sentinel; rolled back");
  EXPECT_TRUE(extended.is(kSentinel));
  EXPECT_EQ(extended.cause().message(), "Start: sentinel");
}

TEST(SleepForTest, RunsToItsEndWithoutCancellation) {
  std::stop_source source;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sleepFor(source.get_token(), std::chrono::milliseconds(30)));
  // Only a lower bound is checked, since a busy machine may wake the thread late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(SleepForTest, CancellationEndsTheWaitEarly) {
  qel::testing::StopLater source(std::chrono::milliseconds(20));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleepFor(source.token(), std::chrono::seconds(30)));
  // The stop is due after 20 ms; 5 s tolerates a slow machine yet stays far below the 30 s asked
  // for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(sleepFor(source.token(), std::chrono::seconds(30))) << "already cancelled";
}

}  // namespace
}  // namespace qel
