/*
 * Turns the events of a run into JSON lines in a file. The handlers build an event's fields, using
 * shared helpers so that target, component and step events begin with the same keys, and hand them
 * to write, which puts the version, number, time and event name in front. They share the
 * descriptor, the line counter, the cached timestamp second and the first error, after which write
 * does nothing. There is no lock, so calls must come one at a time. runEnded closes the descriptor
 * and therefore must be the last event; error() then tells whether writing failed.
 */
#include "output/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "output/utc_time.h"
#include "util/system_error.h"
#include "util/write_all.h"

namespace qel::output {
namespace {

long long milliseconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// The replay finds a target's run by this pair of keys, so target, component and step events all
// carry both.
JsonObject targetFields(const events::TargetRef& target) {
  return JsonObject()
      .number("deployment", static_cast<long long>(target.deployment))
      .text("target", target.name);
}

JsonObject componentFields(const events::ComponentRef& where) {
  return targetFields(where.target).text("component", where.component);
}

JsonObject deploymentFields(const events::DeploymentEvent& deployment) {
  return JsonObject()
      .number("deployment", static_cast<long long>(deployment.index))
      .texts("targets", deployment.targets)
      .number("parallel", static_cast<long long>(deployment.parallel));
}

JsonObject stateFields(const modules::StateChange& state) {
  return JsonObject().text("from", state.from).text("to", state.to);
}

// A step's change, masked already when it was recorded: each file's hunks as texts of their own
// (header and lines joined by line feeds), packages, services and firewall additions as objects.
JsonObject diffFields(const modules::StepDiff& diff) {
  std::vector<JsonObject> files;
  for (const modules::FileChange& file : diff.files) {
    std::vector<std::string> hunks;
    for (const DiffHunk& hunk : file.hunks) {
      // A header "@@ -1 +1 @@" with the lines "-a" and "+b" becomes one text of three lines. The
      // replay splits it at the line feeds, so a diff line must not hold one itself.
      std::string text = hunk.header;
      for (const std::string& line : hunk.lines) text += "\n" + line;
      hunks.push_back(std::move(text));
    }
    JsonObject fields;
    fields.text("path", file.path).boolean("created", file.created);
    fields.boolean("directory", file.directory);
    if (!file.mode.empty()) fields.text("mode", file.mode);
    if (!file.owner.empty()) fields.text("owner", file.owner);
    files.push_back(fields.texts("hunks", hunks));
  }
  std::vector<JsonObject> packages;
  for (const modules::PackageChange& package : diff.packages) {
    packages.push_back(JsonObject()
                           .text("name", package.name)
                           .text("version", package.version)
                           .text("previous_version", package.previousVersion)
                           .boolean("removed", package.removed));
  }
  std::vector<JsonObject> services;
  for (const modules::ServiceChange& service : diff.services) {
    JsonObject fields;
    fields.text("name", service.name);
    // A state without a value gets no key, and the replay gives it back as nullopt.
    if (service.active) fields.object("active", stateFields(*service.active));
    if (service.enabled) fields.object("enabled", stateFields(*service.enabled));
    if (!service.triggeredBy.empty()) fields.texts("triggered_by", service.triggeredBy);
    services.push_back(std::move(fields));
  }
  std::vector<JsonObject> firewall;
  for (const modules::FirewallChange& rule : diff.firewall) {
    firewall.push_back(
        JsonObject().text("item", rule.item).texts("configurations", rule.configurations));
  }
  return JsonObject()
      .objects("files", files)
      .objects("packages", packages)
      .objects("services", services)
      .objects("firewall", firewall)
      .texts("created", diff.created);
}

// The step counts under their verdicts' words, added to fields.
JsonObject& addCounts(JsonObject& fields, const events::StepCounts& counts) {
  // The index is taken as the StepOutcome of that value, so the counts must be stored in the
  // enum's order. The replay reads them back by the same words.
  for (std::size_t i = 0; i < counts.size(); ++i) {
    fields.number(events::verdictWord(static_cast<events::StepOutcome>(i)), counts[i]);
  }
  return fields;
}

}  // namespace

// Takes over the descriptor but shares the secrets, so masking goes by what the shared object
// holds when a line is written.
EventLog::EventLog(FileDescriptor file, std::shared_ptr<trace::LearnedSecrets> secrets)
    : file_(std::move(file)), secrets_(std::move(secrets)) {}

void EventLog::runStarted(const events::RunStarted& run) {
  JsonObject fields;
  fields.text("version", run.version)
      .text("deployment_file", run.deploymentPath)
      .text("deployment_sha256", run.deploymentSHA256);
  if (!run.inventorySHA256.empty()) fields.text("inventory_sha256", run.inventorySHA256);
  fields.boolean("dry_run", run.dryRun).text("start_time", utcTime(run.startTime));
  // An empty selection is written as an empty list and no selection as no key; the replay tells
  // the two apart by the key's presence.
  if (run.selected) fields.texts("selected", *run.selected);
  write("run_started", fields);
}

void EventLog::deploymentStarted(const events::DeploymentEvent& deployment) {
  write("deployment_started", deploymentFields(deployment));
}

void EventLog::batchStarted(const events::BatchEvent& batch) {
  write("batch_started", JsonObject()
                             .number("deployment", static_cast<long long>(batch.deployment))
                             .number("batch", static_cast<long long>(batch.batch))
                             .number("batches", static_cast<long long>(batch.batchCount))
                             .texts("targets", batch.targets));
}

void EventLog::deploymentEnded(const events::DeploymentEvent& deployment) {
  write("deployment_ended", deploymentFields(deployment));
}

void EventLog::targetStarted(const events::TargetRef& target) {
  write("target_started", targetFields(target));
}

void EventLog::targetEnded(const events::TargetEnded& target) {
  JsonObject fields = targetFields(target.target);
  fields.text("state", events::endingWord(target.ending));
  if (!target.error.empty()) fields.text("error", masked(target.error));
  fields.number("duration_ms", milliseconds(target.duration));
  addCounts(fields, target.steps);
  if (target.rolledBack) fields.object("rolled_back", rolledBackObject(*target.rolledBack));
  write("target_ended", fields);
}

void EventLog::componentStarted(const events::ComponentRef& component) {
  write("component_started", componentFields(component));
}

void EventLog::componentEnded(const events::ComponentEnded& component) {
  JsonObject fields = componentFields(component.where);
  // The event carries no state of its own, so the error decides: an empty one means kOk, anything
  // else kFailed.
  fields.text("state", events::stateWord(component.error.empty() ? events::TargetState::kOk
                                                                 : events::TargetState::kFailed));
  if (!component.error.empty()) fields.text("error", masked(component.error));
  fields.number("duration_ms", milliseconds(component.duration));
  write("component_ended", fields);
}

void EventLog::stepStarted(const events::StepRef& step) {
  write("step_started", componentFields(step.where).text("step", step.step));
}

void EventLog::stepEnded(const events::StepEnded& step) {
  JsonObject fields = componentFields(step.ref.where);
  fields.text("step", step.ref.step).text("verdict", events::verdictWord(step.outcome));
  if (!step.error.empty()) fields.text("error", masked(step.error));
  fields.number("duration_ms", milliseconds(step.duration)).boolean("routine", step.routine);
  if (!step.diff.empty()) fields.object("diff", diffFields(step.diff));
  if (!step.output.empty()) fields.texts("output", step.output);
  write("step_ended", fields);
}

void EventLog::note(const events::Note& note) {
  JsonObject named;
  for (const auto& [key, value] : note.fields) named.text(key, masked(value));
  // A note without a component belongs to the target as a whole and gets no "component" key.
  JsonObject fields =
      note.where.component.empty() ? targetFields(note.where.target) : componentFields(note.where);
  write("note", fields.text("text", masked(note.text)).object("fields", named));
}

void EventLog::stopRequested(const events::StopRequested& stop) {
  // Each step goes to stoppingLine alone, so three waiting steps give three notes, and an empty
  // list writes nothing. Going through note also masks the text.
  for (const events::WaitedStep& step : stop.waiting) {
    note({.where = step.ref.where,
          .text = events::stoppingLine({step}, stop.killHint),
          .fields = {{"waiting_for", step.ref.step}}});
  }
}

void EventLog::runEnded(const events::RunEnded& run) {
  std::vector<JsonObject> targets;
  events::StepCounts totals{};
  for (const events::TargetSummary& target :
       run.targets.value_or(std::vector<events::TargetSummary>{})) {
    // The order must be that of StepOutcome, because addCounts names the counts by index and the
    // replay takes 0 as updated, 1 as unchanged, 2 as failed and 3 as skipped.
    const events::StepCounts counts = {target.updated, target.unchanged, target.failed,
                                       target.skipped};
    for (std::size_t i = 0; i < counts.size(); ++i) totals[i] += counts[i];
    // The reference holds for this pass only, since the next emplace_back may move the elements.
    JsonObject& entry = targets.emplace_back();
    entry.text("target", target.name).text("state", events::stateWord(events::stateOf(target)));
    addCounts(entry, counts).number("duration_ms", milliseconds(target.wallTime));
    if (target.restartNeeded) entry.boolean("restart_needed", true);
    if (target.rolledBack) entry.object("rolled_back", rolledBackObject(*target.rolledBack));
  }
  JsonObject fields;
  fields.number("exit_status", run.exitStatus);
  if (!run.error.empty()) fields.text("error", masked(run.error));
  if (run.halt) {
    fields.object("halt", JsonObject()
                              .text("reason", events::haltWord(run.halt->reason))
                              .number("deployment", static_cast<long long>(run.halt->deployment))
                              .text("time", utcTime(run.halt->at)));
  }
  JsonObject totalsObject;
  fields.object("totals", addCounts(totalsObject, totals)).objects("targets", targets);
  write("run_ended", fields);
  // The run's end is the last line; a file system may report a failed write only when the file
  // is closed.
  if (file_.close() != 0 && !error_) {
    // The close comes before the test of error_, so the descriptor is released after a failed
    // write too, and that earlier error is the one kept.
    error_ = Error::wrap("events file", systemError("close", errno));
  }
}

void EventLog::write(std::string_view event, const JsonObject& fields) {
  // Stops at the first failure, so the file does not go on after a gap.
  if (error_) return;
  JsonObject line;
  // The counter is raised before use, so the first line has seq 1.
  line.number("v", 1)
      .number("seq", static_cast<long long>(++sequence_))
      .text("time", timestamp(std::chrono::system_clock::now()))
      .text("event", event);
  // The event's fields follow the four that every line has.
  const std::string text = line.append(fields).json() + "\n";
  // writeAll returns an errno value, with 0 for success. The line feed is already part of text, so
  // a line and its end go out in the same call.
  if (int errnum = writeAll(file_.get(), text); errnum != 0) {
    error_ = Error::wrap("events file", systemError("write", errnum));
  }
}

std::string EventLog::masked(const std::string& text) const { return secrets_->mask(text); }

JsonObject EventLog::rolledBackObject(const events::RolledBack& rolledBack) const {
  JsonObject object;
  object.text("package", masked(rolledBack.package))
      .text("from", masked(rolledBack.from))
      .text("to", masked(rolledBack.to));
  return object;
}

std::string EventLog::timestamp(std::chrono::system_clock::time_point at) {
  const long long millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  // Formatting the date costs more than the rest of a line, and it changes once a second.
  if (millis / 1000 != stampSecond_) {
    // At 1500 ms the second is 1, so a line at 1730 ms reuses the prefix and only formats 730. The
    // initial -1 matches no present-day second, so the first line fills the prefix.
    stampSecond_ = millis / 1000;
    std::string full = utcTime(at);
    // Cuts the three digits and the Z but keeps the dot before them, so 45 ms is later added as
    // "045Z".
    stampPrefix_ = full.substr(0, full.size() - std::string_view("000Z").size());
  }
  return fmt::format("{}{:03}Z", stampPrefix_, millis % 1000);
}

Expected<FileDescriptor> openEventFile(const std::string& path) {
  struct stat status {};
  // ENOENT means that nothing is there yet. Another stat failure leaves replace false, so nothing
  // is removed and the plain open at the end is tried instead.
  const bool replace =
      ::stat(path.c_str(), &status) != 0 ? errno == ENOENT : S_ISREG(status.st_mode);
  if (replace) {
    // ENOENT is fine here, as the file may not have existed or may have gone since the stat.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return fail(systemError("remove " + path, errno));
    }
    // O_EXCL makes this fail if something took the path after the unlink, so a returned descriptor
    // is for a file that this call created.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(systemError("create " + path, errno));
    return FileDescriptor(fd);
  }
  // Without O_CREAT, a path that vanished since the stat is an error and not a new file. For a
  // named pipe this open blocks until a reader has opened the other end.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return fail(systemError("open " + path, errno));
  return FileDescriptor(fd);
}

}  // namespace qel::output
