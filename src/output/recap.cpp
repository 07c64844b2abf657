/*
 * Formats the closing recap in two passes over the targets. The first fills a row of cells for
 * each started target and measures the column widths; the second pads the cells and joins them
 * into lines, followed by the notes that apply to the target. Targets that never started have no
 * row and show only their state word. A line about the exceeded failure budget comes last, if
 * there is one.
 */
#include "output/recap.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/utf8.h"

namespace qel::output {
namespace {

constexpr std::string_view kGap = "  ";

std::string padRight(const std::string& text, std::size_t width) {
  // The min keeps the unsigned subtraction from wrapping when the text is wider than the column:
  // width 8 with 5 columns of text adds 3 spaces, with 10 columns none.
  return text + std::string(width - std::min(width, utf8Columns(text)), ' ');
}

std::string padLeft(const std::string& text, std::size_t width) {
  return std::string(width - std::min(width, utf8Columns(text)), ' ') + text;
}

}  // namespace

std::string formatRecap(const std::vector<events::TargetSummary>& targets,
                        const std::optional<events::ExceededBudget>& exceededBudget) {
  // The counts and the wall time of each target that started, in columns.
  constexpr std::size_t kColumns = 5;
  std::vector<std::array<std::string, kColumns>> cells;
  std::size_t nameWidth = 0;
  std::array<std::size_t, kColumns> widths{};
  for (const events::TargetSummary& target : targets) {
    // Measured before unstarted targets are passed over, because their names share the same
    // column.
    nameWidth = std::max(nameWidth, utf8Columns(target.name));
    if (!target.started) continue;
    double seconds = std::chrono::duration<double>(target.wallTime).count();
    // The reference holds only until the next emplace_back, which may move the rows, so it is used
    // within this round alone.
    const std::array<std::string, kColumns>& row =
        cells.emplace_back(std::array<std::string, kColumns>{
            fmt::format("updated={}", target.updated),
            fmt::format("unchanged={}", target.unchanged), fmt::format("failed={}", target.failed),
            fmt::format("skipped={}", target.skipped), fmt::format("{:.1f}s", seconds)});
    // Byte length is enough here, as these cells hold only ASCII labels and digits; names need
    // utf8Columns.
    for (std::size_t i = 0; i < kColumns; ++i) widths[i] = std::max(widths[i], row[i].size());
  }

  std::string recap = "\nRECAP\n";
  // Walks the rows in step with the started targets, relying on both loops taking the targets in
  // the same order and skipping the same ones.
  auto row = cells.begin();
  for (const events::TargetSummary& target : targets) {
    std::string line = padRight(target.name, nameWidth);
    if (!target.started) {
      recap +=
          line + std::string(kGap) + std::string(events::stateWord(events::stateOf(target))) + "\n";
      continue;
    }
    // Stops short of the last column, the wall time, which is padded on the left so that 3.2s
    // lines up under 12.5s at its right edge.
    for (std::size_t i = 0; i + 1 < kColumns; ++i) {
      line += std::string(kGap) + padRight((*row)[i], widths[i]);
    }
    line += std::string(kGap) + padLeft((*row)[kColumns - 1], widths[kColumns - 1]);
    // A completed target needs no word for its ending; the other endings are spelled out.
    if (target.ending != events::TargetEnding::kCompleted) {
      line += std::string(kGap) + std::string(events::endingWord(target.ending));
    }
    if (target.rolledBack) line += std::string(kGap) + "rolled back";
    if (target.restartNeeded) line += std::string(kGap) + "restart needed";
    if (!target.passedOverBy.empty()) {
      line += fmt::format(" (not run by deployment {} after it failed)",
                          fmt::join(target.passedOverBy, ", "));
    }
    recap += line + "\n";
    // Reached only for started targets, since the branch above continues first; advancing for the
    // others would shift every later line onto the wrong counts.
    ++row;
  }
  if (exceededBudget) {
    const events::ExceededBudget& budget = *exceededBudget;
    // The batch part appears only with more than one batch, for example "stopped after batch 2 of
    // 5: 3 of 40 targets failed, max_failures 2".
    recap += fmt::format(
        "stopped{}: {} of {} targets failed, max_failures {}\n",
        budget.batchCount > 1
            ? fmt::format(" after batch {} of {}", budget.batchesStarted, budget.batchCount)
            : std::string(),
        budget.failures, budget.selected, budget.maxFailures);
  }
  return recap;
}

}  // namespace qel::output
