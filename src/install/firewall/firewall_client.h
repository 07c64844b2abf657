#pragma once

#include <functional>
#include <string>
#include <vector>

#include "exec/command.h"
#include "util/error.h"

namespace qel::install {

// The time limit of the readiness test, and of every other firewall command, in seconds.
constexpr int kReadinessLimitSeconds = 10;
constexpr int kCommandLimitSeconds = 30;

// A port or a rich rule in one of firewalld's zones: what the firewall steps ask for and add.
struct FirewallRule {
  enum class Kind { kPort, kRichRule };
  Kind kind = Kind::kPort;
  std::string zone;
  // "8181/tcp" for a port; the whole rule for a rich rule.
  std::string text;
};

// firewalld's answer to a question or a change, read alike whichever way it was asked.
struct FirewallAnswer {
  enum class Verdict {
    kYes,     // firewalld runs, the rule is in place, the change was made
    kNo,      // firewalld does not run (yet), the rule is missing
    kFailed,  // firewalld or the program that asked it refused
  };
  Verdict verdict = Verdict::kFailed;
  // Why the answer is not yes, as firewalld or the asking program put it.
  std::string failure{};
  // Set when the command could not be run at all; the verdict then means nothing.
  Error error{};

  bool yes() const { return !error && verdict == Verdict::kYes; }
};

// Runs one firewall command on the target under the timeout program with a limit in seconds; a
// query only reads firewalld's state, also in a dry run.
using FirewallCommandRunner =
    std::function<exec::Outcome(int seconds, const std::vector<std::string>& args, bool query)>;

// Asks and changes firewalld on one target, through one program.
class FirewallClient {
 public:
  virtual ~FirewallClient() = default;
  // Whether firewalld runs and answers: the readiness test, under its shorter limit.
  virtual FirewallAnswer state() = 0;
  // Whether the rule is in the running configuration, or in the stored one.
  virtual FirewallAnswer queryRuntime(const FirewallRule& rule) = 0;
  virtual FirewallAnswer queryPermanent(const FirewallRule& rule) = 0;
  // Stores the rule in the permanent configuration; a rule stored already counts as added.
  virtual FirewallAnswer addPermanent(const FirewallRule& rule) = 0;
  // Makes the stored configuration the running one.
  virtual FirewallAnswer reload() = 0;
};

}  // namespace qel::install
