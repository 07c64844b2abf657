/*
 * Builds the one-line hint that gives the command for rerunning what a run left undone, counting
 * the targets to rerun and quoting each word of the command for a shell.
 */
#include "output/retry_hint.h"

#include <fmt/format.h>

#include "exec/quoting.h"
#include "util/strings.h"

namespace qel::output {
namespace {

// The word as a shell reads it: itself when it holds nothing a shell treats specially.
std::string forShell(const std::string& word) {
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@%+=:,./_-";
  // An empty word must be quoted too, or it would vanish from the command line. Characters outside
  // the list, such as a space or "~", also lead to quoting.
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) return word;
  return exec::shellQuote(word);
}

}  // namespace

std::string retryHint(const std::vector<events::TargetSummary>& targets,
                      const std::string& deploymentPath, const std::string& eventsPath) {
  std::size_t left = 0;
  bool allFailed = true;
  for (const events::TargetSummary& target : targets) {
    const events::TargetState state = events::stateOf(target);
    if (!events::retryReruns(state)) continue;
    ++left;
    // One target in another state settles the wording for all: one failed and one cancelled
    // target, both to be rerun, give "2 unfinished targets".
    allFailed = allFailed && state == events::TargetState::kFailed;
  }
  if (left == 0) return {};
  std::vector<std::string> command = {"qel-installer"};
  if (!deploymentPath.empty()) command.insert(command.end(), {"-deployment", deploymentPath});
  command.insert(command.end(), {"-retry", eventsPath});
  for (std::string& word : command) word = forShell(word);
  return fmt::format("to retry the {} {} target{}: {}", left, allFailed ? "failed" : "unfinished",
                     left == 1 ? "" : "s", join(command, " "));
}

}  // namespace qel::output
