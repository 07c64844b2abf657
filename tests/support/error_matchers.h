#pragma once

// Matchers for an Error or an Expected value that show the error's message when they fail, where
// ASSERT_FALSE(error) would show only that the error "evaluates to true". Header-only, so the tests
// of every layer can use them.
//
//   ASSERT_THAT(writeFile(...), Succeeded());
//   EXPECT_THAT(readFile(...), FailedWith("permission denied"));
//   EXPECT_THAT(run.error, FailedWith(StartsWith("collect platform info for web1: ")));

#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <gmock/gmock.h>

#include "util/error.h"

namespace qel {

// Found by argument-dependent lookup, so every assertion on an Error prints its message.
inline void PrintTo(const Error& error, std::ostream* os) {
  if (error) {
    *os << "error: " << error.message();
  } else {
    *os << "no error";
  }
}

template <typename T>
void PrintTo(const Expected<T>& expected, std::ostream* os) {
  if (!expected.has_value()) {
    PrintTo(expected.error(), os);
  } else if constexpr (std::is_void_v<T>) {
    *os << "a value";
  } else {
    *os << "value " << ::testing::PrintToString(*expected);
  }
}

namespace testing {
namespace detail {

inline Error errorOf(const Error& error) { return error; }

template <typename T>
Error errorOf(const Expected<T>& expected) {
  return expected.has_value() ? Error() : expected.error();
}

class SucceededMatcher {
 public:
  template <typename Result>
  bool MatchAndExplain(const Result& result, ::testing::MatchResultListener*) const {
    return !errorOf(result);
  }
  void DescribeTo(std::ostream* os) const { *os << "succeeded"; }
  void DescribeNegationTo(std::ostream* os) const { *os << "failed"; }
};

class FailedWithMatcher {
 public:
  explicit FailedWithMatcher(::testing::Matcher<const std::string&> message)
      : message_(std::move(message)) {}

  template <typename Result>
  bool MatchAndExplain(const Result& result, ::testing::MatchResultListener* listener) const {
    const Error error = errorOf(result);
    return error && message_.MatchAndExplain(error.message(), listener);
  }
  void DescribeTo(std::ostream* os) const {
    *os << "failed with a message that ";
    message_.DescribeTo(os);
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "succeeded, or failed with a message that ";
    message_.DescribeNegationTo(os);
  }

 private:
  ::testing::Matcher<const std::string&> message_;
};

}  // namespace detail

// Matches an empty Error, or an Expected that holds a value.
inline auto Succeeded() { return ::testing::MakePolymorphicMatcher(detail::SucceededMatcher()); }

// Matches an Error, or an Expected that holds one, whose message contains the given text or, given
// a string matcher, whose whole message that matcher accepts.
template <typename Message>
auto FailedWith(Message message) {
  if constexpr (std::is_convertible_v<Message, std::string_view>) {
    return ::testing::MakePolymorphicMatcher(
        detail::FailedWithMatcher(::testing::HasSubstr(std::string(std::string_view(message)))));
  } else {
    return ::testing::MakePolymorphicMatcher(detail::FailedWithMatcher(
        ::testing::SafeMatcherCast<const std::string&>(std::move(message))));
  }
}

}  // namespace testing
}  // namespace qel
