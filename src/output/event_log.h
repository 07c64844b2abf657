#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "events/run_events.h"
#include "output/json_object.h"
#include "trace/learned_secrets.h"
#include "util/error.h"
#include "util/file_descriptor.h"

namespace qel::output {

// The run's events as JSON Lines for programs: one object per event, each written with one write
// as it happens, so that a reader following the file and a crash both leave only whole lines.
// Every object carries "v" (1 while changes only add fields), "seq" (from 1, strictly increasing),
// "time" (UTC with milliseconds) and "event". Error texts and notes are masked with the run's
// learned secrets, as the trace is; variables never appear.
class EventLog final : public events::RunEvents {
 public:
  EventLog(FileDescriptor file, std::shared_ptr<trace::LearnedSecrets> secrets);

  void runStarted(const events::RunStarted& run) override;
  void deploymentStarted(const events::DeploymentEvent& deployment) override;
  void batchStarted(const events::BatchEvent& batch) override;
  void deploymentEnded(const events::DeploymentEvent& deployment) override;
  void targetStarted(const events::TargetRef& target) override;
  void targetEnded(const events::TargetEnded& target) override;
  void componentStarted(const events::ComponentRef& component) override;
  void componentEnded(const events::ComponentEnded& component) override;
  void stepStarted(const events::StepRef& step) override;
  void stepEnded(const events::StepEnded& step) override;
  void note(const events::Note& note) override;
  // A note for each step the stop waits for, on that step's component.
  void stopRequested(const events::StopRequested& stop) override;
  void runEnded(const events::RunEnded& run) override;

  // The first failure to write a line or, once the run has ended, to close the file; later lines
  // are not tried.
  Error error() const { return error_; }

 private:
  void write(std::string_view event, const JsonObject& fields);
  std::string masked(const std::string& text) const;
  // A rollback as the object of target_ended and run_ended's "rolled_back".
  JsonObject rolledBackObject(const events::RolledBack& rolledBack) const;
  // at in UTC with milliseconds, 2026-12-17T12:02:03.045Z.
  std::string timestamp(std::chrono::system_clock::time_point at);

  FileDescriptor file_;
  std::shared_ptr<trace::LearnedSecrets> secrets_;
  std::size_t sequence_ = 0;
  // The second of the last timestamp, and its text up to the milliseconds.
  long long stampSecond_ = -1;
  std::string stampPrefix_;
  Error error_;
};

// Opens the events file: a regular file (or nothing) at path is removed and created anew, readable
// by its owner only, so that no earlier run's file can be taken for this run's; anything else (a
// pipe, /dev/fd/N) is opened for writing as it is.
Expected<FileDescriptor> openEventFile(const std::string& path);

}  // namespace qel::output
