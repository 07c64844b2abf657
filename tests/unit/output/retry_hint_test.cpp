/*
 * Compares the complete text of retryHint with a table of target lists, so that counting, wording,
 * plural forms and shell quoting are pinned together.
 */
#include "output/retry_hint.h"

#include <gtest/gtest.h>

namespace qel::output {
namespace {

using events::TargetEnding;
using events::TargetSummary;

// Leaves selected at its default, so these targets count as chosen for the run.
TargetSummary ended(const char* name, TargetEnding ending) {
  return {.name = name, .started = true, .ending = ending};
}

TEST(RetryHintTest, CountsWhatIsLeftAndQuotesWhatAShellWouldRead) {
  const TargetSummary ok = ended("a", TargetEnding::kCompleted);
  const TargetSummary failed = ended("b", TargetEnding::kFailed);
  const TargetSummary cancelled = ended("c", TargetEnding::kCancelled);
  const TargetSummary notStarted{.name = "d"};
  const TargetSummary notSelected{.name = "e", .selected = false};
  // The hint is empty when nothing is left to retry. Failures alone are called failed; once a
  // cancelled or unstarted target is among them the word is unfinished. In the third row b, c and
  // d give 3, and e is left out because it was not selected.
  struct Case {
    std::vector<TargetSummary> targets;
    std::string deployment;
    std::string events;
    std::string hint;
  } cases[] = {
      {{ok, notSelected}, "site.yml", "run.jsonl", ""},
      {{ok, failed, failed},
       "site.yml",
       "run.jsonl",
       "to retry the 2 failed targets: qel-installer -deployment site.yml -retry run.jsonl"},
      {{failed, cancelled, notStarted, notSelected},
       "",
       "/var/log/qel/run 1.jsonl",
       "to retry the 3 unfinished targets: qel-installer -retry '/var/log/qel/run 1.jsonl'"},
      {{notStarted},
       "it's.yml",
       "run.jsonl",
       "to retry the 1 unfinished target: qel-installer -deployment 'it'\\''s.yml' -retry "
       "run.jsonl"},
  };
  for (const Case& c : cases) EXPECT_EQ(retryHint(c.targets, c.deployment, c.events), c.hint);
}

}  // namespace
}  // namespace qel::output
