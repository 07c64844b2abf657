#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "exec/command.h"

namespace qel::exec {

// Why the ssh client could not reach its host, when its result says that much: exit status 255
// with the client's words for a connection that did not come about (refused, timed out, no route,
// reset, or closed by the server before the key exchange, as sshd's MaxStartups does). Empty for
// anything else: a refused login or host key, an unknown host name, a command that ran.
std::string connectFailure(const Result& result);

// A retry of a target's first contact, as the report tells it.
struct ConnectRetry {
  // 1 for the first retry.
  int number = 0;
  int retries = 0;
  std::string reason{};
};

// How a target's first contact is tried again when its client could not connect.
struct ConnectRetries {
  int retries = 0;
  // Before the first retry; it doubles after each.
  std::chrono::milliseconds pause{0};
  // Told before each pause; may be null.
  std::function<void(const ConnectRetry&)> onRetry{};
};

// Runs commands through another runner. The first command, the first contact with the target, is
// run again after a pause while its client could not connect (connectFailure), up to retries
// times; every later command runs once, since the target was reached and a step may have
// half-run. A stop ends the pause at once, with the last attempt's outcome.
class ConnectRetryExecutor final : public Executor {
 public:
  ConnectRetryExecutor(std::shared_ptr<Executor> inner, ConnectRetries retries)
      : inner_(std::move(inner)), retries_(std::move(retries)) {}

  Outcome run(std::stop_token stop, const Command& command) override;
  bool dryRun() const override { return inner_->dryRun(); }

 private:
  std::shared_ptr<Executor> inner_;
  ConnectRetries retries_;
  std::atomic<bool> contacted_ = false;
};

}  // namespace qel::exec
