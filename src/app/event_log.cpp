/*
 * Turns the events of a run into JSON, one object a line, on a descriptor such as openEventFile
 * returns. The event methods build the fields of their own event and pass them to write, which
 * puts format version, sequence number, time and event name in front. Step counts gather per
 * target run from targetStarted until targetEnded; runEnded takes its figures from the summaries
 * it is given. The first failed write silences the log for the rest of the run. The retry reader
 * in retry_record.cpp relies on several of these key names and state words, so the two must change
 * together.
 */
#include "app/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "util/system_error.h"

namespace qel::app {
namespace {

using nlohmann::ordered_json;

// 2026-12-17T12:02:00.123Z
std::string utcTime(std::chrono::system_clock::time_point at) {
  const auto sinceEpoch = at.time_since_epoch();
  // Cutting to whole seconds first matters because to_time_t may round or truncate, as the library
  // chooses; a rounded-up second would not fit the milliseconds below.
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch)));
  // The part of a second that was cut off above: 1500 ms after the epoch gives second 1 there and
  // 500 here, printed as 00:00:01.500.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
}

long long milliseconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}


ordered_json targetFields(const install::TargetRef& target) {
  return {{"deployment", target.deployment}, {"target", target.name}};
}

ordered_json componentFields(const install::ComponentRef& where) {
  ordered_json fields = targetFields(where.target);
  fields["component"] = where.component;
  return fields;
}

ordered_json deploymentFields(const install::DeploymentEvent& deployment) {
  return {{"deployment", deployment.index},
          {"targets", deployment.targets},
          {"parallel", deployment.parallel}};
}

// The step counts under their verdicts' words.
ordered_json countFields(const EventLog::StepCounts& counts) {
  ordered_json fields;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // The index is read as a StepOutcome, so the slots must follow the order of the enumerators.
    fields[std::string(install::verdictWord(static_cast<install::StepOutcome>(i)))] = counts[i];
  }
  return fields;
}

// Writes all of line, which a regular file or a pipe takes in one write.
Error writeWhole(int fd, std::string_view line) {
  while (!line.empty()) {
    ssize_t written = ::write(fd, line.data(), line.size());
    // A signal that arrives before any byte is taken is no failure; the same bytes are offered
    // again.
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return systemError("write", errno);
    // A write may take only a part: if 60 of 100 bytes went out, the next round sends the other
    // 40.
    line.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

EventLog::EventLog(FileDescriptor file, std::shared_ptr<exec::LearnedSecrets> secrets)
    : file_(std::move(file)), secrets_(std::move(secrets)) {}

void EventLog::runStarted(const install::RunStarted& run) {
  write("run_started", {{"version", run.version},
                        {"deployment_file", run.deploymentPath},
                        {"deployment_sha256", run.deploymentSHA256},
                        {"dry_run", run.dryRun},
                        {"start_time", utcTime(run.startTime)}});
}

void EventLog::deploymentStarted(const install::DeploymentEvent& deployment) {
  write("deployment_started", deploymentFields(deployment));
}

void EventLog::deploymentEnded(const install::DeploymentEvent& deployment) {
  write("deployment_ended", deploymentFields(deployment));
}

void EventLog::targetStarted(const install::TargetRef& target) {
  // Keyed by run number, not by name: a target listed in two deployments has two runs, and the
  // steps of targets running side by side arrive interleaved.
  counts_[target.run] = {};
  write("target_started", targetFields(target));
}

void EventLog::targetEnded(const install::TargetEnded& target) {
  ordered_json fields = targetFields(target.target);
  fields["state"] = install::endingWord(target.ending);
  if (!target.error.empty()) fields["error"] = masked(target.error);
  fields["duration_ms"] = milliseconds(target.duration);
  // The counts must be merged before the erase below, which keeps the map down to the runs still
  // open.
  fields.update(countFields(counts_[target.target.run]));
  counts_.erase(target.target.run);
  write("target_ended", std::move(fields));
}

void EventLog::componentStarted(const install::ComponentRef& component) {
  write("component_started", componentFields(component));
}

void EventLog::componentEnded(const install::ComponentEnded& component) {
  ordered_json fields = componentFields(component.where);
  fields["state"] = component.error.empty() ? "ok" : "failed";
  if (!component.error.empty()) fields["error"] = masked(component.error);
  fields["duration_ms"] = milliseconds(component.duration);
  write("component_ended", std::move(fields));
}

void EventLog::stepStarted(const install::StepRef& step) {
  ordered_json fields = componentFields(step.where);
  fields["step"] = step.step;
  write("step_started", std::move(fields));
}

void EventLog::stepEnded(const install::StepEnded& step) {
  // The outcome's number picks the slot, so a new outcome also needs room in StepCounts and a
  // place in the list that runEnded fills by hand.
  ++counts_[step.ref.where.target.run][static_cast<std::size_t>(step.outcome)];
  ordered_json fields = componentFields(step.ref.where);
  fields["step"] = step.ref.step;
  fields["verdict"] = install::verdictWord(step.outcome);
  if (!step.error.empty()) fields["error"] = masked(step.error);
  fields["duration_ms"] = milliseconds(step.duration);
  fields["routine"] = step.routine;
  write("step_ended", std::move(fields));
}

void EventLog::note(const install::Note& note) {
  ordered_json fields = componentFields(note.where);
  fields["text"] = masked(note.text);
  // Made an object explicitly, because a default value would be written as null for a note without
  // fields, and the retry reader demands an object here.
  ordered_json named = ordered_json::object();
  for (const auto& [key, value] : note.fields) named[key] = masked(value);
  fields["fields"] = std::move(named);
  write("note", std::move(fields));
}

void EventLog::runEnded(const install::RunEnded& run) {
  // An explicit array for the same reason: a run that failed before its targets were planned has
  // no summaries and must still write an empty list, which the reader takes as "no targets".
  ordered_json targets = ordered_json::array();
  StepCounts totals{};
  for (const install::TargetSummary& target :
       run.targets.value_or(std::vector<install::TargetSummary>{})) {
    // Must follow the order of StepOutcome, since countFields names the slots by index. Two
    // targets with {2, 5, 0, 1} and {1, 0, 1, 0} add up to totals of {3, 5, 1, 1}.
    const StepCounts counts = {target.updated, target.unchanged, target.failed, target.skipped};
    for (std::size_t i = 0; i < counts.size(); ++i) totals[i] += counts[i];
    ordered_json entry = {
        {"target", target.name},
        {"state", target.started ? install::endingWord(target.ending) : "not started"}};
    entry.update(countFields(counts));
    entry["duration_ms"] = milliseconds(target.wallTime);
    targets.push_back(std::move(entry));
  }
  ordered_json fields = {{"exit_status", run.exitStatus}};
  if (!run.error.empty()) fields["error"] = masked(run.error);
  fields["totals"] = countFields(totals);
  fields["targets"] = std::move(targets);
  write("run_ended", std::move(fields));
}

void EventLog::write(const std::string& event, ordered_json fields) {
  // A failed write may have left half a line behind; by writing nothing more, the log keeps later
  // events from being glued to it.
  if (error_) return;
  // These four keys lead each line because ordered_json keeps the order of insertion. The dump
  // below is compact and escapes line feeds inside texts, so one event stays on one line.
  ordered_json line = {{"v", 1},
                       {"seq", ++sequence_},
                       {"time", utcTime(std::chrono::system_clock::now())},
                       {"event", event}};
  // update overwrites equal names, so an event must not have a field called v, seq, time or event.
  line.update(fields);
  // Invalid UTF-8 (a host's bytes in an error text) is replaced rather than failing the line.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (Error error = writeWhole(file_.get(), text)) error_ = Error::wrap("events file", error);
}

std::string EventLog::masked(const std::string& text) const { return secrets_->mask(text); }

Expected<FileDescriptor> openEventFile(const std::string& path) {
  struct stat status{};
  // A missing path or a regular file is replaced. A pipe, a device or a path that stat cannot
  // examine goes to the plain open at the end, which reports its own error.
  const bool replace = ::stat(path.c_str(), &status) != 0 ? errno == ENOENT
                                                          : S_ISREG(status.st_mode);
  if (replace) {
    // Removing the old file rather than truncating it lets the new one get its own mode instead of
    // inheriting the old one's. If the path is a symbolic link, the link goes and the file it
    // points to stays.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return fail(systemError("remove " + path, errno));
    }
    // O_EXCL makes this fail if something, even a symbolic link, has taken the path since the
    // unlink.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(systemError("create " + path, errno));
    return FileDescriptor(fd);
  }
  // Without O_CREAT, a path that vanished since the stat is an error, not a new file. Opening a
  // named pipe waits here until a reader has it open.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return fail(systemError("open " + path, errno));
  return FileDescriptor(fd);
}

}  // namespace qel::app
