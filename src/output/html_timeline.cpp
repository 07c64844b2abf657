/*
 * Draws a page model as one SVG: a header with the time scale, a row per target or group of
 * targets, and marker lines over them. The constructor fixes the time span, and svg() works out
 * the grouping before it writes anything, since the picture's height follows from the number of
 * rows. Bars and markers share one scale, through xOf and widthOf, with the model's start at the
 * plot's left edge and its end at the right. Steps and components that never ended are drawn up to
 * the model's end.
 */
#include "output/html_timeline.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "output/markup_text.h"
#include "util/duration.h"

namespace qel::output {
namespace {

// In the SVG's own units, which are pixels at natural size, as the viewBox has the same width and
// height as the picture.
constexpr double kLabelWidth = 220;
constexpr double kPlotWidth = 1000;
constexpr double kRowHeight = 14;
constexpr double kBarHeight = 10;
constexpr double kHeaderHeight = 34;
// A step shorter than the plot can show still gets a sliver, so that it can be seen at all.
constexpr double kMinimumWidth = 0.6;

// The class of a verdict's colour; a step that never ended is "running".
std::string verdictClass(const std::optional<events::StepOutcome>& outcome) {
  return outcome ? fmt::format("v-{}", events::verdictWord(*outcome)) : "v-running";
}

// The verdict that colours a component drawn as one bar: a failure over an update over the rest.
std::optional<events::StepOutcome> worstVerdict(const std::vector<const RecordedStep*>& steps) {
  // From worst to least, and the first one that some step has wins: updated, failed and skipped
  // give failed.
  static constexpr events::StepOutcome kRank[] = {
      events::StepOutcome::kFailed, events::StepOutcome::kUpdated, events::StepOutcome::kUnchanged,
      events::StepOutcome::kSkipped};
  for (const RecordedStep* step : steps) {
    // A step still open decides before any failure does, and the whole bar is then "running".
    if (!step->outcome) return std::nullopt;
  }
  for (events::StepOutcome outcome : kRank) {
    if (std::ranges::any_of(steps,
                            [&](const RecordedStep* step) { return step->outcome == outcome; })) {
      return outcome;
    }
  }
  // The answer for no steps at all; bar() picks the colour itself in that case.
  return events::StepOutcome::kUnchanged;
}

// Writes into one string and moves it out at the end, so a Timeline serves one svg() call.
class Timeline {
 public:
  explicit Timeline(const PageModel& model) : model_(model) {
    // At least 1 ms, because span_ is a divisor and a run can start and end at the same moment.
    span_ = std::max<double>(
        1, std::chrono::duration<double, std::milli>(model.end - model.start).count());
  }

  std::string svg() {
    const std::size_t count = model_.targets.size();
    // Both divisions round up. Were kTimelineRows 100, 250 targets would go 3 to a row on 84 rows,
    // the last holding one. No targets give no rows, and just the header and the markers are
    // drawn.
    const std::size_t perRow =
        count <= kTimelineRows ? 1 : (count + kTimelineRows - 1) / kTimelineRows;
    const std::size_t rows = (count + perRow - 1) / perRow;
    const double height = kHeaderHeight + static_cast<double>(rows) * kRowHeight + 4;
    fmt::format_to(out(),
                   "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" "
                   "viewBox=\"0 0 {} {}\" width=\"{}\" height=\"{}\" role=\"img\" "
                   "aria-label=\"timeline of the run\">\n",
                   kLabelWidth + kPlotWidth + 10, height, kLabelWidth + kPlotWidth + 10, height);
    axis(height);
    for (std::size_t first = 0; first < count; first += perRow) {
      row(first, std::min(count, first + perRow),
          kHeaderHeight + static_cast<double>(first / perRow) * kRowHeight);
    }
    // After the rows, since SVG paints later elements over earlier ones.
    markers(height);
    svg_ += "</svg>\n";
    return std::move(svg_);
  }

 private:
  std::back_insert_iterator<std::string> out() { return std::back_inserter(svg_); }

  // Moments outside the span are held to the plot's edges. With a span of 10000 ms, a moment 2500
  // ms after the start lies at 220 + 0.25 * 1000 = 470.
  double xOf(WallTime at) const {
    const double offset = std::chrono::duration<double, std::milli>(at - model_.start).count();
    return kLabelWidth + std::clamp(offset / span_, 0.0, 1.0) * kPlotWidth;
  }

  // On that same scale 2500 ms are 250 wide, while 5 ms would be 0.5 and get 0.6.
  double widthOf(std::chrono::milliseconds duration) const {
    return std::max(kMinimumWidth, static_cast<double>(duration.count()) / span_ * kPlotWidth);
  }

  void axis(double height) {
    fmt::format_to(out(), "<line class=\"axis\" x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\"/>\n",
                   kLabelWidth, kHeaderHeight - 4, height);
    // The right tick names the whole span in full seconds, so a run shorter than a second gets the
    // text for zero seconds.
    const auto total = std::chrono::milliseconds(static_cast<long long>(span_));
    fmt::format_to(out(), "<text class=\"tick\" x=\"{}\" y=\"12\">0s</text>\n", kLabelWidth);
    fmt::format_to(
        out(), "<text class=\"tick end\" x=\"{}\" y=\"12\">{}</text>\n", kLabelWidth + kPlotWidth,
        htmlEscaped(formatDuration(std::chrono::duration_cast<std::chrono::seconds>(total))));
  }

  // The targets first to end - 1 on one row at y.
  void row(std::size_t first, std::size_t end, double y) {
    // Goes by what this row holds, not by the grouping: a last row left with one target is still
    // drawn step by step.
    const bool single = end - first == 1;
    const PageTarget& head = model_.targets[first];
    const std::string label =
        single ? head.name
               : fmt::format("{} … {} ({})", head.name, model_.targets[end - 1].name, end - first);
    // The data-state of a group is that of its first target alone.
    fmt::format_to(
        out(),
        "<g class=\"row\" data-state=\"{}\"><text class=\"label\" x=\"{}\" y=\"{}\">{}</text>",
        htmlEscaped(head.state), kLabelWidth - 6, y + kBarHeight, htmlEscaped(label));
    for (std::size_t i = first; i < end; ++i) {
      for (const RecordedTargetRun* run : model_.targets[i].runs) {
        for (const RecordedComponent& component : run->components) {
          // The bars of a row share one y, so those that ran at the same time overlap, the later
          // drawn on top.
          bar(*run, component, y, single);
        }
      }
    }
    svg_ += "</g>\n";
  }

  // A component of a run: a rect per step on a row of its own target, one rect coloured by its
  // worst verdict on a row of several.
  void bar(const RecordedTargetRun& run, const RecordedComponent& component, double y, bool split) {
    std::vector<const RecordedStep*> steps;
    for (const RecordedStep& step : run.steps) {
      // Steps are tied to a component by name; the time test leaves out those of the same name
      // that began before this component did.
      if (step.component == component.name && step.start >= component.start) steps.push_back(&step);
    }
    const std::chrono::milliseconds length =
        component.ended
            ? component.duration
            : std::chrono::duration_cast<std::chrono::milliseconds>(model_.end - component.start);
    fmt::format_to(
        out(), "<g class=\"bar\"><title>{}: {} ({})</title>", htmlEscaped(run.target),
        htmlEscaped(component.name),
        htmlEscaped(formatDuration(std::chrono::duration_cast<std::chrono::seconds>(length))));
    // Without steps there is no verdict to go by: an error of the component makes it failed, and
    // otherwise it is drawn as unchanged.
    if (!split || steps.empty()) {
      fmt::format_to(out(),
                     "<rect class=\"{}\" x=\"{:.1f}\" y=\"{}\" width=\"{:.1f}\" height=\"{}\"/>",
                     steps.empty() && component.error.empty() ? "v-unchanged"
                     : steps.empty()                          ? "v-failed"
                                                              : verdictClass(worstVerdict(steps)),
                     xOf(component.start), y + 1, widthOf(length), kBarHeight);
    } else {
      for (const RecordedStep* step : steps) {
        // A step still open reaches to the end of the page's span, like an open component above.
        const std::chrono::milliseconds stepLength =
            step->outcome
                ? step->duration
                : std::chrono::duration_cast<std::chrono::milliseconds>(model_.end - step->start);
        fmt::format_to(out(),
                       "<rect class=\"{}\" x=\"{:.1f}\" y=\"{}\" width=\"{:.1f}\" "
                       "height=\"{}\"><title>{}: {}</title></rect>",
                       verdictClass(step->outcome), xOf(step->start), y + 1, widthOf(stepLength),
                       kBarHeight, htmlEscaped(step->name),
                       step->outcome ? events::verdictWord(*step->outcome) : "running");
      }
    }
    svg_ += "</g>";
  }

  void markers(double height) {
    for (const PageMarker& marker : model_.markers) {
      // The last branch stands for kCutShort, so a new kind would get "m-cut" too until it has a
      // branch of its own.
      const char* kind = marker.kind == PageMarker::Kind::kDeployment ? "m-deployment"
                         : marker.kind == PageMarker::Kind::kBatch    ? "m-batch"
                         : marker.kind == PageMarker::Kind::kHalt     ? "m-halt"
                                                                      : "m-cut";
      const double x = xOf(marker.at);
      // Batch labels sit 6 lower than the others, so that a deployment and a batch starting
      // together do not print over each other.
      fmt::format_to(
          out(),
          "<g class=\"marker {}\"><line x1=\"{:.1f}\" y1=\"16\" x2=\"{:.1f}\" y2=\"{}\"/>"
          "<text x=\"{:.1f}\" y=\"{}\">{}</text></g>\n",
          kind, x, x, height, x + 2, marker.kind == PageMarker::Kind::kBatch ? 30 : 24,
          htmlEscaped(marker.label));
    }
  }

  // Borrowed, so the model must outlive the Timeline.
  const PageModel& model_;
  // The model's length in milliseconds, the unit xOf and widthOf divide by.
  double span_ = 1;
  std::string svg_;
};

}  // namespace

std::string timelineSvg(const PageModel& model) { return Timeline(model).svg(); }

}  // namespace qel::output
