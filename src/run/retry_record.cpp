#include "run/retry_record.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "events/run_events.h"
#include "util/format.h"
#include "util/strings.h"

namespace qel::run {
namespace {

using nlohmann::json;

// A final state, as the events file words it, that leaves work for a retry.
bool wantsRetry(const std::string& word) {
  const std::optional<events::TargetState> state = events::stateNamed(word);
  return state && events::retryReruns(*state);
}

Error notAnEventsFile(const std::string& reason) {
  return Error("not an events file written by -events: " + reason);
}

Error lacks(std::size_t line, const std::string& event, std::string_view what) {
  return notAnEventsFile(fmt::format("line {}: {} event lacks {}", line, event, what));
}

const json* member(const json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const std::string* textMember(const json& object, const char* key) {
  const json* value = member(object, key);
  return value == nullptr ? nullptr : value->get_ptr<const json::string_t*>();
}

const json::number_unsigned_t* indexMember(const json& object, const char* key) {
  const json* value = member(object, key);
  return value == nullptr ? nullptr : value->get_ptr<const json::number_unsigned_t*>();
}

// What an event tells, for the line that says where a killed run's record stops: its name, its
// target and its step, "step_ended [node7] Install the Node".
std::string described(const std::string& name, const json& event) {
  std::string text = name;
  if (const std::string* target = textMember(event, "target")) text += " [" + *target + "]";
  if (const std::string* step = textMember(event, "step")) text += " " + *step;
  return text;
}

// How many runs of target on the deployment at index ended ok, as far as cut tells.
std::size_t endedOk(const CutShortRecord& cut, const std::string& target, std::size_t index) {
  const auto byDeployment = cut.okRuns.find(target);
  if (byDeployment == cut.okRuns.end()) return 0;
  const auto count = byDeployment->second.find(index);
  return count == byDeployment->second.end() ? 0 : count->second;
}

// The events file as read so far.
class EventsReader {
 public:
  Error read(std::size_t line, const json& event) {
    const json* version = member(event, "v");
    if (version == nullptr) return notAnEventsFile(fmt::format("line {} lacks \"v\"", line));
    if (*version != 1) {
      return notAnEventsFile(fmt::format("line {} has \"v\": {}, want 1", line, version->dump()));
    }
    const std::string* name = textMember(event, "event");
    if (name == nullptr) {
      return notAnEventsFile(fmt::format("line {} lacks a text \"event\"", line));
    }
    if (!started_ && *name != "run_started") {
      return notAnEventsFile(fmt::format("its first event is {}, not run_started", quote(*name)));
    }
    cut_.lastLine = line;
    cut_.lastEvent = described(*name, event);
    if (*name == "run_started") return runStarted(line, event);
    if (*name == "note") return note(line, event);
    if (*name == "target_ended") return targetEnded(line, event);
    if (*name == "step_started" || *name == "step_ended") return step(line, *name, event);
    if (*name == "run_ended") return runEnded(line, event);
    return {};
  }

  // The last line was cut off before its end.
  void tornLine() { cut_.torn = true; }

  // What the events tell, once every line is read.
  Expected<RetryRecord> record() && {
    if (!started_) return fail(notAnEventsFile("it holds no event"));
    if (dryRun_) return fail(Error("the run was a dry run, which leaves nothing to retry"));
    if (!ended_) return cutShort();
    if (!anyTarget_) {
      return fail(Error(runError_
                            ? "nothing to retry: the run ended before it had targets: " + *runError_
                            : "nothing to retry: the run had no targets"));
    }
    if (record_.targets.empty()) {
      return fail(Error("nothing to retry: every target ended ok or was not selected"));
    }
    return std::move(record_);
  }

 private:
  Error runStarted(std::size_t line, const json& event) {
    if (started_) return notAnEventsFile(fmt::format("line {} starts a second run", line));
    started_ = true;
    const std::string* path = textMember(event, "deployment_file");
    if (path == nullptr) return lacks(line, "run_started", "a text \"deployment_file\"");
    const std::string* sha256 = textMember(event, "deployment_sha256");
    if (sha256 == nullptr) return lacks(line, "run_started", "a text \"deployment_sha256\"");
    const json* dryRun = member(event, "dry_run");
    if (dryRun == nullptr || !dryRun->is_boolean()) {
      return lacks(line, "run_started", "a boolean \"dry_run\"");
    }
    record_.deploymentPath = *path;
    record_.deploymentSHA256 = *sha256;
    if (const std::string* inventory = textMember(event, "inventory_sha256")) {
      record_.inventorySHA256 = *inventory;
    }
    dryRun_ = dryRun->get<bool>();
    if (const json* selected = member(event, "selected")) {
      const bool texts = selected->is_array() && std::ranges::all_of(*selected, &json::is_string);
      if (!texts) return lacks(line, "run_started", "a list of texts \"selected\"");
      cut_.selected = selected->get<std::vector<std::string>>();
      selectionKnown_ = true;
    }
    return {};
  }

  // A run of a target that ended ok counts towards the target being done, should the run have
  // been killed.
  Error targetEnded(std::size_t line, const json& event) {
    const std::string* target = textMember(event, "target");
    const auto* deployment = indexMember(event, "deployment");
    const std::string* state = textMember(event, "state");
    if (target == nullptr || deployment == nullptr || state == nullptr) {
      return lacks(line, "target_ended", "a text \"target\" and \"state\" and a \"deployment\"");
    }
    if (*state == events::stateWord(events::TargetState::kOk)) ++cut_.okRuns[*target][*deployment];
    return {};
  }

  // The steps under way: started and not yet ended.
  Error step(std::size_t line, const std::string& name, const json& event) {
    const std::string* target = textMember(event, "target");
    const auto* deployment = indexMember(event, "deployment");
    const std::string* component = textMember(event, "component");
    const std::string* step = textMember(event, "step");
    if (target == nullptr || deployment == nullptr || component == nullptr || step == nullptr) {
      return lacks(line, name,
                   "a text \"target\", \"component\" and \"step\" and a \"deployment\"");
    }
    StepKey key{
        .deployment = *deployment, .target = *target, .component = *component, .step = *step};
    if (name == "step_started") {
      openSteps_.insert_or_assign(std::move(key), line);
    } else {
      openSteps_.erase(key);
    }
    return {};
  }

  // A Server's note with its address; the other notes of a Server (what a stop waits for), a
  // Node's notes, which repeat the address it was given, and the target's own notes, which name
  // no component, are left alone.
  Error note(std::size_t line, const json& event) {
    const std::string* target = textMember(event, "target");
    if (target == nullptr) return lacks(line, "note", "a text \"target\"");
    const json* fields = member(event, "fields");
    if (fields == nullptr || !fields->is_object())
      return lacks(line, "note", "an object \"fields\"");
    const json* component = member(event, "component");
    if (component == nullptr) return {};
    if (!component->is_string()) return lacks(line, "note", "a text \"component\"");
    const std::string* address = textMember(*fields, "server_fqdn");
    if (*component == "server" && address != nullptr) record_.serverAddresses[*target] = *address;
    return {};
  }

  Error runEnded(std::size_t line, const json& event) {
    const json* targets = member(event, "targets");
    if (targets == nullptr || !targets->is_array()) {
      return lacks(line, "run_ended", "a list \"targets\"");
    }
    record_.targets.clear();
    for (std::size_t i = 0; i < targets->size(); ++i) {
      const json& entry = (*targets)[i];
      const std::string* name = entry.is_object() ? textMember(entry, "target") : nullptr;
      const std::string* state = entry.is_object() ? textMember(entry, "state") : nullptr;
      if (name == nullptr || state == nullptr) {
        return lacks(line, "run_ended",
                     fmt::format("a text \"target\" and \"state\" in targets[{}]", i));
      }
      if (wantsRetry(*state)) record_.targets.push_back(*name);
    }
    const std::string* error = textMember(event, "error");
    runError_ = error != nullptr ? std::optional<std::string>(*error) : std::nullopt;
    anyTarget_ = !targets->empty();
    ended_ = true;
    return {};
  }

  // What is left to do after a run that was killed depends on the deployments that name its
  // targets, which the deployment file tells: targetsLeft.
  Expected<RetryRecord> cutShort() {
    if (!selectionKnown_) {
      return fail(
          Error("the run was killed before it ended (no run_ended event), and its run_started "
                "event does not name the targets it selected (a version that did not record "
                "them wrote it), so what is left to do is unknown"));
    }
    std::vector<std::pair<std::size_t, std::string>> open;
    for (const auto& [key, line] : openSteps_) {
      open.emplace_back(line, fmt::format("[{}] {}", key.target, key.step));
    }
    std::ranges::sort(open);
    for (auto& [line, step] : open) cut_.underWay.push_back(std::move(step));
    record_.cutShort = std::move(cut_);
    return std::move(record_);
  }

  // A step of one run of a target.
  struct StepKey {
    std::size_t deployment = 0;
    std::string target{};
    std::string component{};
    std::string step{};
    auto operator<=>(const StepKey&) const = default;
  };

  RetryRecord record_;
  bool started_ = false;
  bool dryRun_ = false;
  bool ended_ = false;
  bool anyTarget_ = false;
  std::optional<std::string> runError_;
  // What a run that was killed leaves: whether its start named its selection, and the steps that
  // started and had not ended, with the line that started them.
  CutShortRecord cut_;
  bool selectionKnown_ = false;
  std::map<StepKey, std::size_t> openSteps_;
};

Expected<RetryRecord> recordOf(std::string_view content) {
  const std::vector<std::string> lines = split(content, '\n');
  EventsReader reader;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (trimSpace(lines[i]).empty()) continue;
    json event = json::parse(lines[i], nullptr, /*allow_exceptions=*/false);
    if (event.is_discarded() || !event.is_object()) {
      // Every line is written whole and ended by a line feed; a last line without one was cut
      // off by a full disk or a killed run, and the record stops before it.
      if (i + 1 == lines.size()) {
        reader.tornLine();
        break;
      }
      return fail(notAnEventsFile(fmt::format("line {} is not a JSON object", i + 1)));
    }
    if (Error error = reader.read(i + 1, event)) return fail(error);
  }
  return std::move(reader).record();
}

}  // namespace

Expected<RetryRecord> readRetryRecord(std::stop_token stop, FileSystem& fs,
                                      const std::string& path) {
  const std::string where = "-retry " + path;
  Expected<std::string> content = fs.readFile(stop, path);
  if (!content) return fail(Error::wrap(where, content.error()));
  Expected<RetryRecord> record = recordOf(*content);
  if (!record) return fail(Error::wrap(where, record.error()));
  record->path = path;
  return record;
}

std::vector<std::string> targetsLeft(const RetryRecord& record, const config::Config& config) {
  if (!record.cutShort) return record.targets;
  const CutShortRecord& cut = *record.cutShort;
  std::vector<std::string> left;
  for (const std::string& target : cut.selected) {
    bool done = config.targets.contains(target);
    for (std::size_t index = 0; done && index < config.deployments.size(); ++index) {
      const auto runs = std::ranges::count(config.deployments[index].targets, target);
      done = endedOk(cut, target, index) >= static_cast<std::size_t>(runs);
    }
    if (!done) left.push_back(target);
  }
  return left;
}

}  // namespace qel::run
