/*
 * Checks moreSevere and worseEnding against one ranking of the four endings, over the sixteen
 * pairs they form.
 */
#include "events/run_events.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace qel::events {
namespace {

TEST(TargetEndingTest, SeverityRunsFromCompletedToFailed) {
  const TargetEnding bestFirst[] = {TargetEnding::kCompleted, TargetEnding::kHalted,
                                    TargetEnding::kCancelled, TargetEnding::kFailed};
  for (std::size_t i = 0; i < std::size(bestFirst); ++i) {
    for (std::size_t j = 0; j < std::size(bestFirst); ++j) {
      const TargetEnding a = bestFirst[i];
      const TargetEnding b = bestFirst[j];
      SCOPED_TRACE(std::string(endingWord(a)) + " against " + std::string(endingWord(b)));
      // The order is strict: an ending is not more severe than itself. kHalted (1) against kFailed
      // (3) gives false here and kFailed below.
      EXPECT_EQ(moreSevere(a, b), i > j);
      EXPECT_EQ(worseEnding(a, b), bestFirst[std::max(i, j)]);
    }
  }
}

}  // namespace
}  // namespace qel::events
