/*
 * Collects the run's events into suites in memory and writes them as one XML file when the run
 * ends. A component's start opens its suite; the ends of its steps and of the component find that
 * suite again by run and component name, and are dropped if there is none. The end of a target
 * adds a suite only for an error that no failed testcase of that run already shows. Error texts
 * are masked when they are stored, so xml() has only to escape and count them.
 */
#include "output/junit_report.h"

#include <algorithm>
#include <stop_token>

#include <fmt/format.h>

#include "files/local_file_system.h"
#include "output/markup_text.h"

namespace qel::output {
namespace {

std::string seconds(std::chrono::steady_clock::duration duration) {
  // Fixed at three decimals, so 1500 ms is written as 1.500.
  return fmt::format("{:.3f}", std::chrono::duration<double>(duration).count());
}

}  // namespace

JUnitReport::JUnitReport(std::string path, std::shared_ptr<trace::LearnedSecrets> secrets)
    : path_(std::move(path)), secrets_(std::move(secrets)) {}

void JUnitReport::componentStarted(const events::ComponentRef& component) {
  // Growing the vector can move the suites, so a pointer from suiteOf must not be kept from one
  // event to the next.
  suites_.push_back(
      Suite{.name = fmt::format("{} on {}", component.component, component.target.name),
            .run = component.target.run,
            .component = component.component});
}

void JUnitReport::stepEnded(const events::StepEnded& step) {
  Suite* suite = suiteOf(step.ref.where.target.run, step.ref.where.component);
  if (suite == nullptr) return;
  suite->cases.push_back(TestCase{.name = step.ref.step,
                                  .time = step.duration,
                                  .outcome = step.outcome,
                                  .error = secrets_->mask(step.error)});
}

void JUnitReport::componentEnded(const events::ComponentEnded& component) {
  Suite* suite = suiteOf(component.where.target.run, component.where.component);
  if (suite == nullptr) return;
  suite->time = component.duration;
  // The suite's name doubles as the testcase's name, since no step can be blamed. After a failed
  // step nothing is added, and the step's own error stands for the component's.
  if (!component.error.empty()) addFailureUnlessReported(*suite, suite->name, component.error);
}

void JUnitReport::targetEnded(const events::TargetEnded& target) {
  if (target.error.empty()) return;
  // One failed testcase in any suite of this run is enough; a second one for the target would
  // count the same failure twice.
  for (const Suite& suite : suites_) {
    if (suite.run == target.target.run && hasFailure(suite.cases)) return;
  }
  // The component stays empty here, as the error belongs to the target as a whole.
  Suite& suite = suites_.emplace_back(
      Suite{.name = target.target.name, .run = target.target.run, .time = target.duration});
  addFailureUnlessReported(suite, target.target.name, target.error);
}

void JUnitReport::addFailureUnlessReported(Suite& suite, const std::string& name,
                                           const std::string& error) {
  if (hasFailure(suite.cases)) return;
  // The time is left at zero because no step was measured; the suite carries the duration.
  suite.cases.push_back(TestCase{
      .name = name, .outcome = events::StepOutcome::kFailed, .error = secrets_->mask(error)});
}

void JUnitReport::runEnded(const events::RunEnded&) {
  // A default stop token can never be asked to stop, so the report is written even after a
  // cancelled run. Mode 0600 keeps it to its owner.
  error_ = files::LocalFileSystem().writeFile(std::stop_token(), path_, xml(), 0600);
  if (error_) error_ = Error::wrap("junit file", error_);
}

std::string JUnitReport::xml() const {
  std::size_t tests = 0;
  std::size_t failures = 0;
  std::size_t skipped = 0;
  std::chrono::steady_clock::duration total{};
  std::string body;
  for (const Suite& suite : suites_) {
    std::size_t suiteFailures = 0;
    std::size_t suiteSkipped = 0;
    std::string cases;
    for (const TestCase& test : suite.cases) {
      // The tag is left open here, because the outcome decides whether it closes itself or gets a
      // child element.
      cases += fmt::format("    <testcase classname=\"{}\" name=\"{}\" time=\"{}\"",
                           xmlEscaped(suite.name), xmlEscaped(test.name), seconds(test.time));
      if (test.outcome == events::StepOutcome::kFailed) {
        ++suiteFailures;
        // One escaped text serves both the attribute and the element body, as xmlEscaped covers
        // the needs of both.
        std::string message = xmlEscaped(test.error);
        cases += fmt::format(">\n      <failure message=\"{}\">{}</failure>\n    </testcase>\n",
                             message, message);
      } else if (test.outcome == events::StepOutcome::kSkipped) {
        ++suiteSkipped;
        cases += ">\n      <skipped message=\"dry-run\"/>\n    </testcase>\n";
      } else {
        cases += "/>\n";
      }
    }
    body += fmt::format(
        "  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"0\" skipped=\"{}\" "
        "time=\"{}\">\n{}  </testsuite>\n",
        xmlEscaped(suite.name), suite.cases.size(), suiteFailures, suiteSkipped,
        seconds(suite.time), cases);
    tests += suite.cases.size();
    failures += suiteFailures;
    skipped += suiteSkipped;
    // The total adds up the suites' times, so it can exceed the wall time when targets run side by
    // side.
    total += suite.time;
  }
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<testsuites name=\"qel-installer\" tests=\"{}\" failures=\"{}\" errors=\"0\" "
      "skipped=\"{}\" time=\"{}\">\n{}</testsuites>\n",
      tests, failures, skipped, seconds(total), body);
}

bool JUnitReport::hasFailure(const std::vector<TestCase>& cases) {
  return std::ranges::any_of(
      cases, [](const TestCase& test) { return test.outcome == events::StepOutcome::kFailed; });
}

JUnitReport::Suite* JUnitReport::suiteOf(std::size_t run, const std::string& component) {
  // Searching from the back finds the latest suite if the same run and component were started more
  // than once.
  for (auto suite = suites_.rbegin(); suite != suites_.rend(); ++suite) {
    if (suite->run == run && suite->component == component) return &*suite;
  }
  return nullptr;
}

}  // namespace qel::output
