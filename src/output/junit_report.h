#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "events/run_events.h"
#include "trace/learned_secrets.h"
#include "util/error.h"

namespace qel::output {

// A JUnit XML report of the run, the form CI servers render: a testsuite per component on a
// target (named as its report header, "server on backup1"), a testcase per step with its time, a
// failed step as a failure with its error text and a skipped one as skipped. A target or
// component that failed outside any step gets a testcase of its own that fails with that error, so
// no failure goes unseen. Written when the run ends, however it ends; texts masked as the trace is.
class JUnitReport final : public events::RunEvents {
 public:
  JUnitReport(std::string path, std::shared_ptr<trace::LearnedSecrets> secrets);

  void targetEnded(const events::TargetEnded& target) override;
  void componentStarted(const events::ComponentRef& component) override;
  void componentEnded(const events::ComponentEnded& component) override;
  void stepEnded(const events::StepEnded& step) override;
  void runEnded(const events::RunEnded& run) override;

  // The failure to write the file, once the run has ended.
  Error error() const { return error_; }

  // The report's XML.
  std::string xml() const;

 private:
  struct TestCase {
    std::string name{};
    std::chrono::steady_clock::duration time{};
    events::StepOutcome outcome = events::StepOutcome::kUnchanged;
    std::string error{};
  };
  struct Suite {
    std::string name{};
    std::size_t run = 0;
    std::string component{};
    std::chrono::steady_clock::duration time{};
    std::vector<TestCase> cases{};
  };

  static bool hasFailure(const std::vector<TestCase>& cases);
  Suite* suiteOf(std::size_t run, const std::string& component);
  // A testcase failing with error, unless a testcase of the suite already failed.
  void addFailureUnlessReported(Suite& suite, const std::string& name, const std::string& error);

  std::string path_{};
  std::shared_ptr<trace::LearnedSecrets> secrets_;
  std::vector<Suite> suites_{};
  Error error_;
};

}  // namespace qel::output
