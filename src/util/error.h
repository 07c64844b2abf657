#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace qel {

// An error value. A default-constructed Error means "no error". Copies share identity, so a
// distinguished error (a sentinel constant) can be recognised with is() after it has been passed
// around or wrapped.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message);

  // "<prefix>: <cause's message>", keeping the cause reachable through cause() and is().
  static Error wrap(std::string_view prefix, const Error& cause);
  // "<error's message>; <addition>": what happened after error, which stays reachable through
  // cause() and is().
  static Error extend(const Error& error, std::string_view addition);

  explicit operator bool() const { return state_ != nullptr; }
  const std::string& message() const;
  Error cause() const;

  // True when this error, or any error it wraps, is the very same value as sentinel.
  bool is(const Error& sentinel) const;

 private:
  struct State {
    std::string message;
    std::shared_ptr<const State> cause;
  };
  explicit Error(std::shared_ptr<const State> state) : state_(std::move(state)) {}

  std::shared_ptr<const State> state_;
};

// A value or the error that kept it from being made. A class of its own rather than an alias of
// std::expected only so that it cannot be dropped unread.
template <typename T>
class [[nodiscard]] Expected : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// The outcome of an idempotent operation: whether it changed the target, and its error. Both can
// be set at once (a step that changed something and then failed).
struct [[nodiscard]] Change {
  bool changed = false;
  Error error{};
};

}  // namespace qel
