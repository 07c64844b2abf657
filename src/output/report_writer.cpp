#include "output/report_writer.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "output/diff_lines.h"
#include "output/recap.h"

namespace qel::app {

std::ostream& ReportWriter::streamOf(const install::TargetRef& target) {
  std::lock_guard lock(blocksMutex_);
  auto block = blocks_.find(target.run);
  return block == blocks_.end() ? out_ : *block->second;
}

void ReportWriter::deploymentStarted(const install::DeploymentEvent& deployment) {
  grouped_ = deployment.grouped();
}

void ReportWriter::targetStarted(const install::TargetRef& target) {
  if (!grouped_) return;
  std::lock_guard lock(blocksMutex_);
  blocks_.emplace(target.run, std::make_unique<std::ostringstream>());
}

void ReportWriter::targetEnded(const install::TargetEnded& target) {
  std::unique_ptr<std::ostringstream> block;
  {
    std::lock_guard lock(blocksMutex_);
    auto found = blocks_.find(target.target.run);
    if (found == blocks_.end()) return;
    block = std::move(found->second);
    blocks_.erase(found);
  }
  fmt::print(out_, "{}", block->str());
  out_.flush();
}

void ReportWriter::componentStarted(const install::ComponentRef& component) {
  fmt::print(streamOf(component.target), "\nCOMPONENT [{} on {}]\n", component.component,
             component.target.name);
}

void ReportWriter::stepStarted(const install::StepRef& step) {
  fmt::print(streamOf(step.where.target), "\nSTEP [{}]\n", step.step);
}

void ReportWriter::stepEnded(const install::StepEnded& step) {
  const install::TargetRef& target = step.ref.where.target;
  std::ostream& out = streamOf(target);
  fmt::print(out, "{}: [{}] {}{}\n", install::verdictWord(step.outcome), target.name, step.ref.step,
             step.outcome == install::StepOutcome::kSkipped ? " (dry-run)" : "");
  // The change, when the run records changes, and what the step showed, indented under its line.
  for (const std::string& line : diffLines(step.diff)) fmt::print(out, "    {}\n", line);
  for (const std::string& line : step.output) fmt::print(out, "    {}\n", line);
}

void ReportWriter::note(const install::Note& note) {
  fmt::print(streamOf(note.where.target), "{}\n", note.text);
}

void ReportWriter::stopRequested(const install::StopRequested& stop) {
  if (stop.waiting.empty()) return;
  fmt::print(out_, "{}\n", install::stoppingLine(stop.waiting, stop.killHint));
  out_.flush();
}

void ReportWriter::runEnded(const install::RunEnded& run) {
  if (!run.retryHint.empty()) fmt::print(out_, "{}\n", run.retryHint);
  if (run.targets) fmt::print(out_, "{}", formatRecap(*run.targets, run.exceededBudget));
  out_.flush();
}

}  // namespace qel::app
