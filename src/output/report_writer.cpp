/*
 * Turns the events of a run into text, either straight into the report or first into a block of
 * its own for each target. deploymentStarted picks between the two, and targetStarted then opens a
 * block only when the deployment is grouped. The handlers for components, steps and notes ask
 * streamOf where to write, so they work the same either way. targetEnded copies a finished block
 * to the report, and runEnded closes with the retry line and the recap.
 */
#include "output/report_writer.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "output/diff_lines.h"
#include "output/recap.h"

namespace qel::output {

std::ostream& ReportWriter::streamOf(const events::TargetRef& target) {
  // The lock covers the lookup only. The returned reference stays good after it, because other
  // targets' inserts and erases leave this heap-allocated stream in place; it dies when
  // targetEnded takes the block.
  std::lock_guard lock(blocksMutex_);
  auto block = blocks_.find(target.run);
  return block == blocks_.end() ? out_ : *block->second;
}

void ReportWriter::runStarted(const events::RunStarted& run) { dryRun_ = run.dryRun; }

void ReportWriter::deploymentStarted(const events::DeploymentEvent& deployment) {
  grouped_ = deployment.grouped();
}

void ReportWriter::targetStarted(const events::TargetRef& target) {
  if (!grouped_) return;
  std::lock_guard lock(blocksMutex_);
  blocks_.emplace(target.run, std::make_unique<std::ostringstream>());
}

void ReportWriter::targetEnded(const events::TargetEnded& target) {
  std::unique_ptr<std::ostringstream> block;
  {
    std::lock_guard lock(blocksMutex_);
    auto found = blocks_.find(target.target.run);
    // Without a block the lines went to the report as they came, so nothing is left to copy.
    if (found == blocks_.end()) return;
    // Taking the block out under the lock lets the slower write to the report happen without
    // holding up other targets' lookups.
    block = std::move(found->second);
    blocks_.erase(found);
  }
  fmt::print(out_, "{}", block->str());
  out_.flush();
}

void ReportWriter::componentStarted(const events::ComponentRef& component) {
  fmt::print(streamOf(component.target), "\nCOMPONENT [{} on {}]\n", component.component,
             component.target.name);
}

void ReportWriter::stepStarted(const events::StepRef& step) {
  fmt::print(streamOf(step.where.target), "\nSTEP [{}]\n", step.step);
}

void ReportWriter::stepEnded(const events::StepEnded& step) {
  const events::TargetRef& target = step.ref.where.target;
  std::ostream& out = streamOf(target);
  fmt::print(out, "{}: [{}] {}{}\n", events::verdictWord(step.outcome), target.name, step.ref.step,
             step.outcome == events::StepOutcome::kSkipped ? " (dry-run)" : "");
  // The change, when the run records changes, and what the step showed, indented under its line.
  for (const std::string& line : diffLines(step.diff)) fmt::print(out, "    {}\n", line);
  for (const std::string& line : step.output) fmt::print(out, "    {}\n", line);
}

void ReportWriter::note(const events::Note& note) {
  fmt::print(streamOf(note.where.target), "{}\n", note.text);
}

void ReportWriter::runNotice(const events::RunNotice& notice) {
  fmt::print(out_, "{}\n", notice.text);
}

void ReportWriter::stopRequested(const events::StopRequested& stop) {
  if (stop.waiting.empty()) return;
  fmt::print(out_, "{}\n", events::stoppingLine(stop.waiting, stop.killHint));
  out_.flush();
}

void ReportWriter::runEnded(const events::RunEnded& run) {
  if (run.targets) {
    // A retry reads the events file, so without a path there is no line to offer.
    const bool retryable = !retry_.eventsPath.empty() && !dryRun_;
    std::string hint =
        retryable ? retryHint(*run.targets, retry_.deploymentPath, retry_.eventsPath) : "";
    if (!hint.empty()) fmt::print(out_, "{}\n", hint);
    fmt::print(out_, "{}", formatRecap(*run.targets, run.exceededBudget));
  }
  out_.flush();
}

}  // namespace qel::output
