#include "exec/connect_retry_executor.h"

#include <array>
#include <string_view>

#include "util/retry.h"

namespace qel::exec {
namespace {

// The client's words, as OpenSSH prints them, for a connection that did not come about but may
// the next time. "Could not resolve hostname" is not among them: a name that does not resolve
// stays so for the seconds of a retry.
constexpr std::array<std::string_view, 5> kConnectFailures = {
    "Connection refused", "Connection timed out",        "No route to host",
    "Connection reset",   "kex_exchange_identification",
};

}  // namespace

std::string connectFailure(const Result& result) {
  if (result.exitCode != 255) return {};
  for (std::string_view words : kConnectFailures) {
    if (result.standardError.find(words) != std::string::npos) return std::string(words);
  }
  return {};
}

Outcome ConnectRetryExecutor::run(std::stop_token stop, const Command& command) {
  if (contacted_.exchange(true)) return inner_->run(stop, command);
  Outcome outcome;
  static_cast<void>(  // a stop during a pause leaves the last attempt's outcome, which says so
      retry(
          stop, retries_.retries + 1, retries_.pause,
          [&](int number) {
            outcome = inner_->run(stop, command);
            std::string reason = outcome.error ? std::string() : connectFailure(outcome.result);
            if (reason.empty() || number > retries_.retries) return Attempt::kFinal;
            if (retries_.onRetry) {
              retries_.onRetry({.number = number, .retries = retries_.retries, .reason = reason});
            }
            return Attempt::kAgain;
          },
          /*growth=*/2));
  return outcome;
}

}  // namespace qel::exec
