/*
 * Runs the matchers Succeeded and FailedWith on an Error and on an Expected<int>, each once as a
 * success and once as a failure, then checks the text googletest prints for such objects. The
 * expected texts repeat the wording of kDenied and must change with it.
 */
#include "support/error_matchers.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/error.h"

namespace qel {
namespace {

using qel::testing::FailedWith;
using qel::testing::Succeeded;
using ::testing::Not;
using ::testing::StartsWith;

const Error kDenied("open /etc/shadow: permission denied");

// Every assertion on errors relies on these: a matcher that accepts too much hides a failing run.
TEST(ErrorMatchersTest, TellSuccessFromFailureOfErrorsAndExpectedValues) {
  const Expected<int> value = 7;
  const Expected<int> failed = fail(kDenied);

  EXPECT_THAT(Error(), Succeeded());
  EXPECT_THAT(value, Succeeded());
  EXPECT_THAT(kDenied, Not(Succeeded()));
  EXPECT_THAT(failed, Not(Succeeded()));

  EXPECT_THAT(kDenied, FailedWith("permission denied"));
  EXPECT_THAT(failed, FailedWith("permission denied"));
  // A plain string is looked for anywhere in the message, while an inner matcher judges the whole
  // of it: "permission" occurs in kDenied but does not start it.
  EXPECT_THAT(kDenied, FailedWith(StartsWith("open ")));
  EXPECT_THAT(kDenied, Not(FailedWith("not found")));
  EXPECT_THAT(kDenied, Not(FailedWith(StartsWith("permission"))));
  // With no error there is nothing for FailedWith to match, whether the object is an Error or
  // holds a value.
  EXPECT_THAT(Error(), Not(FailedWith("")));
  EXPECT_THAT(value, Not(FailedWith("")));
}

TEST(ErrorMatchersTest, AFailureShowsTheMessage) {
  EXPECT_EQ(::testing::PrintToString(kDenied), "error: open /etc/shadow: permission denied");
  EXPECT_EQ(::testing::PrintToString(Expected<int>(fail(kDenied))),
            "error: open /etc/shadow: permission denied");
  EXPECT_EQ(::testing::PrintToString(Expected<std::string>("text")), "value \"text\"");
  EXPECT_EQ(::testing::PrintToString(Error()), "no error");
  EXPECT_EQ(::testing::DescribeMatcher<Error>(FailedWith("denied")),
            "failed with a message that has substring \"denied\"");
}

}  // namespace
}  // namespace qel
