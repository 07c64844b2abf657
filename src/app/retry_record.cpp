/*
 * Reads the events file of an earlier run and works out what a retry needs: the deployment file
 * with its hash, the targets that did not finish well and the server addresses noted on the way.
 * recordOf feeds the lines in file order to an EventsReader, which checks each event and keeps
 * what matters. Only after the last line does record() decide whether the run can be retried,
 * because the final states arrive with run_ended. Errors come back as values, and readRetryRecord
 * adds the option and path to them.
 */
#include "app/retry_record.h"

#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/format.h"
#include "util/strings.h"

namespace qel::app {
namespace {

using nlohmann::json;

// A final state that leaves work for a retry; "ok" and "not selected" leave none.
bool wantsRetry(const std::string& state) {
  // These words must match the states that EventLog::runEnded writes. A word not listed here
  // counts as finished, so a new unfinished state has to be added or its targets are silently left
  // out of the retry.
  return state == "failed" || state == "cancelled" || state == "stopped" || state == "not started";
}

Error notAnEventsFile(const std::string& reason) {
  return Error("not an events file written by -events: " + reason);
}

Error lacks(std::size_t line, const std::string& event, std::string_view what) {
  return notAnEventsFile(fmt::format("line {}: {} event lacks {}", line, event, what));
}

const json* member(const json& object, const char* key) {
  // The pointer leads into object and is valid only while that event lives, which in recordOf is
  // one round of the loop; whatever is kept must be copied.
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const std::string* textMember(const json& object, const char* key) {
  const json* value = member(object, key);
  // get_ptr yields null for a value of another type, so a number where text is wanted is treated
  // like a missing key and nothing is thrown.
  return value == nullptr ? nullptr : value->get_ptr<const json::string_t*>();
}

// The events file as read so far.
class EventsReader {
 public:
  Error read(std::size_t line, const json& event) {
    const json* version = member(event, "v");
    if (version == nullptr) return notAnEventsFile(fmt::format("line {} lacks \"v\"", line));
    // Compared as a number: a text "1" is refused too. The version comes first, since the meaning
    // of the other keys depends on it.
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
    if (*name == "run_started") return runStarted(line, event);
    if (*name == "note") return note(line, event);
    if (*name == "run_ended") return runEnded(line, event);
    // Other events need only pass the checks above, so a new kind of event does not disturb a
    // retry.
    return {};
  }

  // What the events tell, once every line is read.
  Expected<RetryRecord> record() && {
    if (!started_) return fail(notAnEventsFile("it holds no event"));
    // Asked before the missing end, so a dry run that was killed is still reported as a dry run.
    if (dryRun_) return fail(Error("the run was a dry run, which leaves nothing to retry"));
    if (!ended_) {
      return fail(
          Error("the run was killed before it ended (no run_ended event), so the states "
                "of its targets are unknown"));
    }
    // Must come before the check for an empty retry list, which is empty in this case as well and
    // would wrongly say that every target ended ok.
    if (!anyTarget_) {
      return fail(Error(runError_
                            ? "nothing to retry: the run ended before it had targets: " + *runError_
                            : "nothing to retry: the run had no targets"));
    }
    if (record_.targets.empty()) {
      return fail(Error("nothing to retry: every target ended ok or was not selected"));
    }
    // Moves the record out, which is why the method can be called only on an expiring reader.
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
    dryRun_ = dryRun->get<bool>();
    return {};
  }

  // A Server's note with its address; the other notes of a Server (what a stop waits for) and
  // a Node's notes, which repeat the address it was given, are left alone.
  Error note(std::size_t line, const json& event) {
    const std::string* target = textMember(event, "target");
    if (target == nullptr) return lacks(line, "note", "a text \"target\"");
    const std::string* component = textMember(event, "component");
    if (component == nullptr) return lacks(line, "note", "a text \"component\"");
    const json* fields = member(event, "fields");
    if (fields == nullptr || !fields->is_object())
      return lacks(line, "note", "an object \"fields\"");
    const std::string* address = textMember(*fields, "server_fqdn");
    // A later note for the same target replaces the address. It is kept whatever state the target
    // ends in, so the record can hold addresses of servers that are not in its targets.
    if (*component == "server" && address != nullptr) record_.serverAddresses[*target] = *address;
    return {};
  }

  Error runEnded(std::size_t line, const json& event) {
    const json* targets = member(event, "targets");
    if (targets == nullptr || !targets->is_array()) {
      return lacks(line, "run_ended", "a list \"targets\"");
    }
    // Should another run_ended follow, its list replaces the earlier one instead of adding to it.
    record_.targets.clear();
    for (std::size_t i = 0; i < targets->size(); ++i) {
      const json& entry = (*targets)[i];
      const std::string* name = entry.is_object() ? textMember(entry, "target") : nullptr;
      const std::string* state = entry.is_object() ? textMember(entry, "state") : nullptr;
      if (name == nullptr || state == nullptr) {
        return lacks(line, "run_ended",
                     fmt::format("a text \"target\" and \"state\" in targets[{}]", i));
      }
      // Keeps the order of the list: ok, failed, not started gives the second and third names.
      if (wantsRetry(*state)) record_.targets.push_back(*name);
    }
    const std::string* error = textMember(event, "error");
    runError_ = error != nullptr ? std::optional<std::string>(*error) : std::nullopt;
    // Taken from the whole list, not from the names picked: two targets that both ended ok set
    // this to true and leave record_.targets empty, and record() tells the two cases apart by
    // that.
    anyTarget_ = !targets->empty();
    ended_ = true;
    return {};
  }

  RetryRecord record_;
  bool started_ = false;
  bool dryRun_ = false;
  bool ended_ = false;
  bool anyTarget_ = false;
  std::optional<std::string> runError_;
};

Expected<RetryRecord> recordOf(std::string_view content) {
  const std::vector<std::string> lines = split(content, '\n');
  EventsReader reader;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Blank lines are skipped but still counted, so the line numbers in messages match the file.
    if (trimSpace(lines[i]).empty()) continue;
    // With exceptions off, a syntax error gives a discarded value, which is tested next.
    json event = json::parse(lines[i], nullptr, /*allow_exceptions=*/false);
    if (event.is_discarded() || !event.is_object()) {
      // Every line is written whole and ended by a line feed; a last line without one was cut
      // off by a full disk or a killed run, which the missing end of the run reports better.
      if (i + 1 == lines.size()) break;
      return fail(notAnEventsFile(fmt::format("line {} is not a JSON object", i + 1)));
    }
    if (Error error = reader.read(i + 1, event)) return fail(error);
  }
  // Also reached through the break above: a file of one unreadable line ends here as holding no
  // event, and one cut off inside run_ended as a run killed before its end.
  return std::move(reader).record();
}

}  // namespace

Expected<RetryRecord> readRetryRecord(std::stop_token stop, FileSystem& fs,
                                      const std::string& path) {
  // Put in front of read errors and content errors alike, so the operator sees which option and
  // file they belong to.
  const std::string where = "-retry " + path;
  Expected<std::string> content = fs.readFile(stop, path);
  if (!content) return fail(Error::wrap(where, content.error()));
  Expected<RetryRecord> record = recordOf(*content);
  if (!record) return fail(Error::wrap(where, record.error()));
  return record;
}

}  // namespace qel::app
