/*
 * Rebuilds a run's record from the JSON lines that EventLog wrote, by playing them again.
 * readRunRecord parses the file line by line and gives the objects to EventsReplay, which turns
 * them into RunEvents calls on a RunRecorder. The recorder's clock is the local now, set to a
 * line's time before the call, so recorded moments are those of the run and not of the reading.
 * Missing or mistyped fields mostly fall back to defaults, while a wrong version, time or first
 * event rejects the file. A file without run_ended still gives a record, marked as cut short.
 */
#include "output/event_replay.h"

#include <map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "output/utc_time.h"
#include "util/format.h"
#include "util/strings.h"

namespace qel::output {
namespace {

using nlohmann::json;

Error notAnEventsFile(const std::string& reason) {
  return Error("not an events file written by -events: " + reason);
}

// A missing key, a value of another type and an object that is not a JSON object all give the
// empty string, since find returns end() on other JSON types. The readers below fall back in the
// same way.
std::string text(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Negative numbers and fractions count as missing: 3 gives 3, while -3 and 3.5 give 0.
std::size_t index(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_number_unsigned() ? found->get<std::size_t>() : 0;
}

bool flag(const json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

std::vector<std::string> texts(const json& object, const char* key) {
  std::vector<std::string> values;
  auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return values;
  for (const json& value : *found) {
    if (value.is_string()) values.push_back(value.get<std::string>());
  }
  return values;
}

// Returns a reference into object, which must outlive the loop over it. The static empty array
// lets a missing key be looped over as well.
const json& objects(const json& object, const char* key) {
  static const json kNone = json::array();
  auto found = object.find(key);
  return found != object.end() && found->is_array() ? *found : kNone;
}

std::chrono::milliseconds duration(const json& object) {
  return std::chrono::milliseconds(index(object, "duration_ms"));
}

std::optional<modules::StateChange> stateChange(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_object()) return std::nullopt;
  return modules::StateChange{.from = text(*found, "from"), .to = text(*found, "to")};
}

// A step's change as the events file writes it (EventLog's diffFields), back as the step's diff.
modules::StepDiff stepDiff(const json& diff) {
  modules::StepDiff change;
  for (const json& file : objects(diff, "files")) {
    modules::FileChange& entry =
        change.files.emplace_back(modules::FileChange{.path = text(file, "path"),
                                                      .created = flag(file, "created"),
                                                      .directory = flag(file, "directory"),
                                                      .mode = text(file, "mode"),
                                                      .owner = text(file, "owner")});
    for (const std::string& hunk : texts(file, "hunks")) {
      // Undoes the joining in diffFields: the first piece is the header and the rest are the
      // lines, so a text of three pieces gives a header and two lines.
      std::vector<std::string> lines = split(hunk, '\n');
      DiffHunk& parsed = entry.hunks.emplace_back();
      parsed.header = lines.empty() ? std::string() : lines.front();
      if (!lines.empty()) parsed.lines.assign(lines.begin() + 1, lines.end());
    }
  }
  for (const json& package : objects(diff, "packages")) {
    change.packages.push_back({.name = text(package, "name"),
                               .version = text(package, "version"),
                               .removed = flag(package, "removed"),
                               .previousVersion = text(package, "previous_version")});
  }
  for (const json& service : objects(diff, "services")) {
    change.services.push_back({.name = text(service, "name"),
                               .active = stateChange(service, "active"),
                               .enabled = stateChange(service, "enabled"),
                               .triggeredBy = texts(service, "triggered_by")});
  }
  for (const json& rule : objects(diff, "firewall")) {
    change.firewall.push_back(
        {.item = text(rule, "item"), .configurations = texts(rule, "configurations")});
  }
  change.created = texts(diff, "created");
  return change;
}

events::StepCounts counts(const json& object) {
  events::StepCounts counts{};
  // Looks each count up under its verdict's word, as addCounts wrote it; a missing word leaves the
  // zero.
  for (std::size_t i = 0; i < counts.size(); ++i) {
    auto found = object.find(std::string(events::verdictWord(static_cast<events::StepOutcome>(i))));
    if (found != object.end() && found->is_number_integer()) counts[i] = found->get<int>();
  }
  return counts;
}

// A target of run_ended, back as the summary that the run's end told.
events::TargetSummary targetSummary(const json& entry) {
  // The indexes follow the order in which EventLog::runEnded fills its counts.
  const events::StepCounts steps = counts(entry);
  events::TargetSummary target{.name = text(entry, "target"),
                               .updated = steps[0],
                               .unchanged = steps[1],
                               .failed = steps[2],
                               .skipped = steps[3],
                               .wallTime = duration(entry),
                               .restartNeeded = flag(entry, "restart_needed")};
  const std::optional<events::TargetState> state = events::stateNamed(text(entry, "state"));
  // An unknown state word gives nullopt, which differs from kNotSelected, so the target counts as
  // selected but not as started. kNotStarted gives the same, kNotSelected gives neither, and the
  // other known states give both.
  target.selected = state != events::TargetState::kNotSelected;
  target.started = state && state != events::TargetState::kNotSelected &&
                   state != events::TargetState::kNotStarted;
  // The same word is looked up among the endings; a state that is no ending leaves the summary's
  // default in place.
  if (std::optional<events::TargetEnding> ending = events::endingNamed(text(entry, "state"))) {
    target.ending = *ending;
  }
  return target;
}

// Tells reader the events of a file, one line at a time, at the moments the lines give.
class EventsReplay {
 public:
  // now follows the moment of the line being told.
  EventsReplay(events::RunEvents& reader, WallTime& now) : reader_(reader), now_(now) {}

  // Checks one line and passes it on, with line counted from 1. When an error comes back, the
  // reader has not been told of this line.
  Error replay(std::size_t line, const json& event) {
    if (event.value("v", json()) != 1) {
      return notAnEventsFile(fmt::format("line {} lacks \"v\": 1", line));
    }
    const std::string name = text(event, "event");
    if (line == 1 && name != "run_started") {
      return notAnEventsFile(fmt::format("its first event is {}, not run_started", quote(name)));
    }
    std::optional<WallTime> at = parseUtcTime(text(event, "time"));
    if (!at) return notAnEventsFile(fmt::format("line {} lacks a UTC \"time\"", line));
    // Set before the calls below, because the recorder takes the current time from this variable.
    now_ = *at;
    if (name == "run_started") return runStarted(line, event);
    if (name == "deployment_started") {
      reader_.deploymentStarted({.index = index(event, "deployment"),
                                 .targets = texts(event, "targets"),
                                 .parallel = index(event, "parallel")});
    } else if (name == "batch_started") {
      reader_.batchStarted({.deployment = index(event, "deployment"),
                            .batch = index(event, "batch"),
                            .batchCount = index(event, "batches"),
                            .targets = texts(event, "targets")});
    } else if (name == "target_started") {
      const auto key = std::make_pair(index(event, "deployment"), text(event, "target"));
      // Runs are numbered from 0 in the order of target_started, over all deployments. If web
      // starts as run 0, db as 1 and web again on the same deployment as 2, later events of web go
      // to run 2. The entry must be stored before ref looks it up.
      runs_[key] = runCount_++;
      reader_.targetStarted(ref(event));
    } else if (name == "target_ended") {
      reader_.targetEnded(
          {.target = ref(event),
           .ending =
               events::endingNamed(text(event, "state")).value_or(events::TargetEnding::kFailed),
           .error = text(event, "error"),
           .duration = duration(event),
           .steps = counts(event)});
    } else if (name == "component_started") {
      reader_.componentStarted(component(event));
    } else if (name == "component_ended") {
      reader_.componentEnded(
          {.where = component(event), .error = text(event, "error"), .duration = duration(event)});
    } else if (name == "step_started") {
      reader_.stepStarted({.where = component(event), .step = text(event, "step")});
    } else if (name == "step_ended") {
      stepEnded(event);
    } else if (name == "run_ended") {
      runEnded(event);
    }
    // A name not handled above is no error: its line has moved now_ and is otherwise passed over.
    return {};
  }

  bool ended() const { return ended_; }

 private:
  Error runStarted(std::size_t line, const json& event) {
    if (line != 1) return notAnEventsFile(fmt::format("line {} starts a second run", line));
    events::RunStarted started{.version = text(event, "version"),
                               .deploymentPath = text(event, "deployment_file"),
                               .deploymentSHA256 = text(event, "deployment_sha256"),
                               .dryRun = flag(event, "dry_run"),
                               .startTime = parseUtcTime(text(event, "start_time")).value_or(now_)};
    // The key's presence decides, so an empty list stays an empty selection and is not taken for
    // none.
    if (event.contains("selected")) started.selected = texts(event, "selected");
    reader_.runStarted(started);
    return {};
  }

  void stepEnded(const json& event) {
    events::StepEnded step{
        .ref = {.where = component(event), .step = text(event, "step")},
        .outcome =
            events::verdictNamed(text(event, "verdict")).value_or(events::StepOutcome::kFailed),
        .error = text(event, "error"),
        .duration = duration(event),
        .routine = flag(event, "routine"),
        .output = texts(event, "output")};
    if (auto diff = event.find("diff"); diff != event.end() && diff->is_object()) {
      step.diff = stepDiff(*diff);
    }
    reader_.stepEnded(step);
  }

  void runEnded(const json& event) {
    // A missing exit_status is read as 1. targets is set even when the list is missing, so the
    // reader gets an empty list and not nullopt.
    events::RunEnded run{.exitStatus = event.value("exit_status", 1),
                         .error = text(event, "error"),
                         .targets = std::vector<events::TargetSummary>()};
    for (const json& entry : objects(event, "targets")) {
      if (entry.is_object()) run.targets->push_back(targetSummary(entry));
    }
    if (auto halt = event.find("halt"); halt != event.end() && halt->is_object()) {
      // A halt whose reason is unknown is dropped whole, while a missing time falls back to that
      // of the run_ended line.
      if (std::optional<events::HaltReason> reason = events::haltNamed(text(*halt, "reason"))) {
        run.halt = events::RunHalt{.reason = *reason,
                                   .deployment = index(*halt, "deployment"),
                                   .at = parseUtcTime(text(*halt, "time")).value_or(now_)};
      }
    }
    ended_ = true;
    reader_.runEnded(run);
  }

  // The run of the target that the event names: the one that started last on its deployment.
  events::TargetRef ref(const json& event) {
    events::TargetRef target{.name = text(event, "target"),
                             .deployment = index(event, "deployment")};
    auto found = runs_.find({target.deployment, target.name});
    // An event without an earlier target_started gets kNoRun, so it cannot be credited to another
    // target's run.
    target.run = found == runs_.end() ? kNoRun : found->second;
    return target;
  }

  events::ComponentRef component(const json& event) {
    return {.target = ref(event), .component = text(event, "component")};
  }

  // The run number of an event whose target never started: no reader has a run of that number.
  static constexpr std::size_t kNoRun = static_cast<std::size_t>(-1);

  events::RunEvents& reader_;
  WallTime& now_;
  // Maps deployment index and target name to the number of the latest run; runCount_ holds the
  // next number to give.
  std::map<std::pair<std::size_t, std::string>, std::size_t> runs_;
  std::size_t runCount_ = 0;
  bool ended_ = false;
};

}  // namespace

Expected<RunRecord> readRunRecord(std::stop_token stop, FileSystem& fs, const std::string& path) {
  Expected<std::string> content = fs.readFile(stop, path);
  if (!content) return fail(Error::wrap(path, content.error()));
  // The record's texts were masked when the run wrote them.
  auto noSecrets = std::make_shared<trace::LearnedSecrets>();
  // The recorder's clock and replay both refer to now, so it is declared before them and outlives
  // them.
  WallTime now{};
  RunRecorder recorder(noSecrets, [&now] { return now; });
  EventsReplay replay(recorder, now);
  CutShort cut;
  const std::vector<std::string> lines = split(*content, '\n');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Blank lines are skipped but still counted, so i + 1 stays the line's number in the file.
    if (trimSpace(lines[i]).empty()) continue;
    json event = json::parse(lines[i], nullptr, /*allow_exceptions=*/false);
    if (event.is_discarded() || !event.is_object()) {
      // A last line without its line feed was cut off by a kill or a full disk.
      if (i + 1 == lines.size()) {
        // A cut object lacks its closing brace and so cannot parse, while one that lost just its
        // line feed still parses and is told like the others. The events before the torn line are
        // kept.
        cut.torn = true;
        break;
      }
      return fail(
          Error::wrap(path, notAnEventsFile(fmt::format("line {} is not a JSON object", i + 1))));
    }
    if (Error error = replay.replay(i + 1, event)) return fail(Error::wrap(path, error));
    // Updated after each accepted line, so that cut names the last event told if the file stops
    // here, for example "step_ended [web] install".
    cut.lastLine = i + 1;
    cut.lastEvent = text(event, "event");
    if (const std::string target = text(event, "target"); !target.empty()) {
      cut.lastEvent += " [" + target + "]";
    }
    if (const std::string step = text(event, "step"); !step.empty()) cut.lastEvent += " " + step;
  }
  // The count is still 0 when the file is empty or blank, or holds nothing but a torn line.
  if (cut.lastLine == 0) return fail(Error::wrap(path, notAnEventsFile("it holds no event")));
  // The record is moved out here, so no event may be told to the recorder after this.
  RunRecord record = std::move(recorder.record());
  record.source = path;
  // No run_ended was told, so the time of the last accepted event serves as the end of the run.
  if (!replay.ended()) {
    record.cutShort = cut;
    record.endTime = now;
  }
  return record;
}

}  // namespace qel::output
