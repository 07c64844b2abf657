/*
 * Builds errors as immutable shared nodes: wrapping or extending allocates a new node that points
 * at the old one, so existing copies stay unchanged and is() can walk back to a sentinel.
 */
#include "util/error.h"

namespace qel {

Error::Error(std::string message)
    : state_(std::make_shared<const State>(State{std::move(message), nullptr})) {}

Error Error::wrap(std::string_view prefix, const Error& cause) {
  std::string message(prefix);
  message += ": ";
  message += cause.message();
  return Error(std::make_shared<const State>(State{std::move(message), cause.state_}));
}

Error Error::extend(const Error& error, std::string_view addition) {
  std::string message = error.message();
  message += "; ";
  message += addition;
  return Error(std::make_shared<const State>(State{std::move(message), error.state_}));
}

const std::string& Error::message() const {
  static const std::string kEmpty;
  return state_ ? state_->message : kEmpty;
}

Error Error::cause() const { return state_ ? Error(state_->cause) : Error(); }

bool Error::is(const Error& sentinel) const {
  // An empty sentinel matches only an empty error; the loop below could never find it.
  if (!sentinel.state_) return !state_;
  for (const State* s = state_.get(); s != nullptr; s = s->cause.get()) {
    // Compares addresses, not texts: two errors built separately from one message differ.
    if (s == sentinel.state_.get()) return true;
  }
  return false;
}

}  // namespace qel
