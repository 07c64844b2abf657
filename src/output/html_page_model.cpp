/*
 * Gathers what a page draws from one or more run records. pageModel settles the outcome, then the
 * time span and the markers, then picks for each target the one share that tells it, and last
 * counts states and lists failures from the targets picked, so the order of these steps matters. A
 * target's figures come from the summary in its share's end where there is one and are otherwise
 * worked out from its runs and steps. The model keeps pointers into the shares, which must stay
 * alive and unchanged while it is used.
 */
#include "output/html_page_model.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <tuple>

#include <fmt/format.h>

namespace qel::output {
namespace {

// The markers by time, those of the same moment in the order they were told. (The standard
// library's stable sort takes a temporary buffer through a function that clang's checks flag as
// deprecated.)
void sortByTime(std::vector<PageMarker>& markers) {
  // Places are sorted instead of markers, and the place breaks ties: times 5, 3, 5 give the order
  // 1, 0, 2.
  std::vector<std::size_t> order(markers.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, [&markers](std::size_t a, std::size_t b) {
    return std::tie(markers[a].at, a) < std::tie(markers[b].at, b);
  });
  std::vector<PageMarker> sorted;
  sorted.reserve(markers.size());
  // Each place occurs once in order, so no marker is moved from twice.
  for (std::size_t index : order) sorted.push_back(std::move(markers[index]));
  markers = std::move(sorted);
}

// Kept apart from events::TargetState; pageModel adds an entry for it when a target is in this
// state.
constexpr std::string_view kUnderWay = "under way";

// Versions "1.2" and "1.3" give "name 1.2 -> 1.3"; without a previous version the arrow is left
// out, as in "name 1.3".
std::string packageText(const modules::PackageChange& package) {
  std::string text = package.name;
  if (!package.previousVersion.empty()) text += " " + package.previousVersion + " ->";
  if (!package.version.empty()) text += " " + package.version;
  return package.removed ? text + " removed" : text;
}

std::string haltLabel(const events::RunHalt& halt) {
  switch (halt.reason) {
    case events::HaltReason::kFailure:
      return "a failure halted the run";
    case events::HaltReason::kBudget:
      return "the failure budget was exceeded";
    case events::HaltReason::kStop:
      return "the operator stopped the run";
  }
  // Reached only by a value outside the cases above; the marker then has an empty label.
  return "";
}

// The targets a share names, each once, and whether it selected each: its end's list, else
// (a record cut short) those its start selected.
std::vector<std::pair<std::string, bool>> namedTargets(const RunRecord& share) {
  std::vector<std::pair<std::string, bool>> named;
  // An end without a list of targets falls back to the start's selection too, and a record with
  // neither names no target.
  if (share.ended && share.ended->targets) {
    for (const events::TargetSummary& target : *share.ended->targets) {
      named.emplace_back(target.name, target.selected);
    }
  } else if (share.started && share.started->selected) {
    for (const std::string& name : *share.started->selected) named.emplace_back(name, true);
  }
  return named;
}

// How the target stands in a share cut short: under way when a run of it was, else its worst
// ending, else not started.
std::string stateCutShort(const std::vector<const RecordedTargetRun*>& runs) {
  if (runs.empty()) return std::string(events::stateWord(events::TargetState::kNotStarted));
  std::optional<events::TargetEnding> worst;
  for (const RecordedTargetRun* run : runs) {
    // A run without an ending decides at once, whatever the others came to: a failed run followed
    // by an open one is "under way".
    if (!run->ending) return std::string(kUnderWay);
    worst = worst ? events::worseEnding(*worst, *run->ending) : *run->ending;
  }
  // worst is set by now, as runs is not empty and each run got past the check for an ending.
  return std::string(events::endingWord(*worst));
}

// Puts together a target's runs, packages and figures from one share. The pointers in runs lead
// into share.runs, so the share must outlive the result.
PageTarget targetOf(const RunRecord& share, const std::string& name) {
  PageTarget target{.name = name};
  for (const RecordedTargetRun& run : share.runs) {
    if (run.target != name) continue;
    target.runs.push_back(&run);
    for (const RecordedStep& step : run.steps) {
      for (const modules::PackageChange& package : step.packages) {
        // In the order of the steps; a package changed by two steps is listed twice.
        target.packages.push_back(packageText(package));
      }
    }
  }
  const events::TargetSummary* summary = nullptr;
  if (share.ended && share.ended->targets) {
    for (const events::TargetSummary& entry : *share.ended->targets) {
      if (entry.name == name) summary = &entry;
    }
  }
  if (summary != nullptr) {
    target.state = events::stateWord(events::stateOf(*summary));
    // This order has to agree with the numbers of events::StepOutcome, by which the fallback below
    // indexes the same counts.
    target.counts = {summary->updated, summary->unchanged, summary->failed, summary->skipped};
    target.duration = std::chrono::duration_cast<std::chrono::milliseconds>(summary->wallTime);
    return target;
  }
  target.state = stateCutShort(target.runs);
  for (const RecordedTargetRun* run : target.runs) {
    for (const RecordedStep& step : run->steps) {
      // A step that never ended counts under no verdict.
      if (step.outcome) ++target.counts[static_cast<std::size_t>(*step.outcome)];
    }
    // The runs are added up, an open one until the share's endTime: 4000 ms finished and a run
    // begun 2500 ms before endTime make 6500 ms.
    target.duration +=
        run->ending
            ? run->duration
            : std::chrono::duration_cast<std::chrono::milliseconds>(share.endTime - run->start);
  }
  return target;
}

// Every failure of a target's runs: each failed step with its error and output, and the error of
// a run that failed outside any step.
void addFailures(const PageTarget& target, std::vector<PageFailure>& failures) {
  for (const RecordedTargetRun* run : target.runs) {
    bool stepFailed = false;
    for (const RecordedStep& step : run->steps) {
      // A step without an outcome compares unequal and is passed over.
      if (step.outcome != events::StepOutcome::kFailed) continue;
      stepFailed = true;
      failures.push_back({.target = target.name,
                          .where = fmt::format("{}: {}", step.component, step.name),
                          .error = step.error,
                          .output = step.output});
    }
    // Once a failed step is listed, the run's own error is left out.
    if (!stepFailed && !run->error.empty()) {
      // Deployments count from 0 in the record and from 1 on the page, so index 0 reads
      // "deployment 1", as it does in the markers.
      failures.push_back({.target = target.name,
                          .where = fmt::format("deployment {}", run->deployment + 1),
                          .error = run->error});
    }
  }
}

void addMarkers(const RunRecord& share, std::vector<PageMarker>& markers) {
  for (const RecordedDeployment& deployment : share.deployments) {
    markers.push_back({.kind = PageMarker::Kind::kDeployment,
                       .at = deployment.start,
                       .label = fmt::format("deployment {}", deployment.index + 1)});
  }
  for (const RecordedBatch& batch : share.batches) {
    // A single batch divides nothing, so it gets no marker.
    if (batch.batch.batchCount < 2) continue;
    markers.push_back(
        {.kind = PageMarker::Kind::kBatch,
         .at = batch.start,
         .label = fmt::format("batch {}/{}", batch.batch.batch, batch.batch.batchCount)});
  }
  if (share.ended && share.ended->halt) {
    markers.push_back({.kind = PageMarker::Kind::kHalt,
                       .at = share.ended->halt->at,
                       .label = haltLabel(*share.ended->halt)});
  }
  if (share.cutShort) {
    markers.push_back(
        {.kind = PageMarker::Kind::kCutShort, .at = share.endTime, .label = "the record ends"});
  }
}

// The worst exit status of the shares: a failure over a change over success; none when no share
// recorded its end.
std::optional<int> worstExitStatus(const std::vector<RunRecord>& shares) {
  std::optional<int> worst;
  for (const RunRecord& share : shares) {
    // One share without an end leaves the status open even when another failed, and the heading
    // then reads "cut short".
    if (!share.ended) return std::nullopt;
    const int status = share.ended->exitStatus;
    // The first status is taken as it is; after that 1 replaces any other and 2 replaces only 0.
    // Statuses 0, 2, 1 end at 1, and 1, 2, 0 stay at 1.
    if (!worst || status == 1 || (status == 2 && *worst == 0)) worst = status;
  }
  return worst;
}

}  // namespace

PageModel pageModel(const std::vector<RunRecord>& shares,
                    const std::optional<FinalOutcome>& final) {
  PageModel model{.shares = &shares};
  // A given final outcome outranks the statuses and errors the shares recorded, which are then not
  // read.
  if (final) {
    model.exitStatus = final->exitStatus;
    if (!final->error.empty()) model.errors.push_back(final->error);
  } else {
    model.exitStatus = worstExitStatus(shares);
    for (const RunRecord& share : shares) {
      if (share.ended && !share.ended->error.empty()) model.errors.push_back(share.ended->error);
    }
  }
  // The model's times begin at the clock's epoch, which would win the min against any real start,
  // so the first started share sets both outright. With no started share they stay there and the
  // page spans no time.
  bool first = true;
  for (const RunRecord& share : shares) {
    if (!share.started) continue;
    model.start =
        first ? share.started->startTime : std::min(model.start, share.started->startTime);
    model.end = first ? share.endTime : std::max(model.end, share.endTime);
    first = false;
    addMarkers(share, model.markers);
  }
  // Each target as the first share that selected it tells it; a target no share selected, as the
  // first that names it.
  std::map<std::string, std::size_t> placed;
  // The names whose entry comes from a share that selected them; placed has the place of each name
  // in model.targets.
  std::set<std::string> selected;
  for (const RunRecord& share : shares) {
    for (const auto& [name, selects] : namedTargets(share)) {
      auto found = placed.find(name);
      // Passes over a target already told by a share that selected it, and one already placed that
      // this share did not select either. Say shares A, B and C name x, and only B and C select
      // it: A places x, B replaces it and C is passed over.
      if (found != placed.end() && (selected.contains(name) || !selects)) continue;
      PageTarget target = targetOf(share, name);
      if (found == placed.end()) {
        // The size is read before the push, so it is the place the new target gets.
        placed.emplace(name, model.targets.size());
        model.targets.push_back(std::move(target));
      } else {
        // Replacing keeps the place, so targets stay in the order in which they were first named.
        model.targets[found->second] = std::move(target);
      }
      if (selects) selected.insert(name);
    }
  }
  // Starting each word at 0 keeps states that no target is in on the page.
  for (events::TargetState state : events::kTargetStates)
    model.states.emplace_back(events::stateWord(state), 0);
  for (const PageTarget& target : model.targets) {
    auto counted =
        std::ranges::find(model.states, target.state, &std::pair<std::string, int>::first);
    // Takes in "under way", which lands after the words of the table.
    if (counted == model.states.end()) {
      model.states.emplace_back(target.state, 1);
    } else {
      ++counted->second;
    }
    // The targets are settled by now, so failures of an entry replaced above do not get in.
    addFailures(target, model.failures);
  }
  // The shares added their markers one after another, so times can run backwards until this sort.
  sortByTime(model.markers);
  return model;
}

// A status other than 0 and 2 is "failed", whatever its number.
std::string_view outcomeWord(const std::optional<int>& exitStatus) {
  if (!exitStatus) return "cut short";
  switch (*exitStatus) {
    case 0:
      return "succeeded";
    case 2:
      return "succeeded with changes";
    default:
      return "failed";
  }
}

}  // namespace qel::output
