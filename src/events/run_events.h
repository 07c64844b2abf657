#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exec/connect_retry_executor.h"
#include "modules/change_record.h"

namespace qel::events {

// How a step ended.
enum class StepOutcome { kUpdated, kUnchanged, kFailed, kSkipped };

// The word of the report and the events for outcome: "updated", "unchanged", "failed", "skipped".
std::string_view verdictWord(StepOutcome outcome);
// The outcome that word names; none for any other text.
std::optional<StepOutcome> verdictNamed(std::string_view word);

// The number of steps of each outcome, by the outcome's value.
using StepCounts = std::array<int, 4>;

// How one run of a target on a deployment ended; moreSevere ranks the endings.
enum class TargetEnding {
  kCompleted,
  // It started no further component because the run halted: another target failed, a budget was
  // exceeded, or the operator stopped the run. Its word is "stopped".
  kHalted,
  kCancelled,
  kFailed,
};

// The word of the recap and the events for ending: "ok", "stopped", "cancelled", "failed".
std::string_view endingWord(TargetEnding ending);
// The ending that word names; none for any other text.
std::optional<TargetEnding> endingNamed(std::string_view word);

// Whether ending a is worse than b. Completing is best; a run that the halt left short is worse, a
// cancelled run worse again, and a failed run worst of all.
bool moreSevere(TargetEnding a, TargetEnding b);

// The worse of a and b: a target named by several deployments ends as its worst run.
TargetEnding worseEnding(TargetEnding a, TargetEnding b);

// One run of a target on one deployment. A target that two deployments name, or one deployment
// twice, has a run for each; run tells them apart within the process.
struct TargetRef {
  std::string name{};
  // The deployment's place in the file, from 0.
  std::size_t deployment = 0;
  std::size_t run = 0;
};

// A component on one run of a target.
struct ComponentRef {
  TargetRef target{};
  std::string component{};
};

struct StepRef {
  ComponentRef where{};
  std::string step{};
};

// A component's package put back on the version it had before this run, after its service did
// not come up on the new one (qeli_rollback_on_failure).
struct RolledBack {
  std::string package{};
  std::string from{};
  std::string to{};

  friend bool operator==(const RolledBack&, const RolledBack&) = default;
};

// What the run tells of one target over every deployment that names it.
struct TargetSummary {
  std::string name{};
  bool started = false;
  int updated = 0;
  int unchanged = 0;
  int failed = 0;
  int skipped = 0;
  std::chrono::steady_clock::duration wallTime{};
  // The worst of its runs; kStopped too when a deployment that names it never started it.
  TargetEnding ending = TargetEnding::kCompleted;
  // False for a target that the run's -limit or -retry left out.
  bool selected = true;
  // The later deployments, numbered from 1, that passed it over after it failed.
  std::vector<std::size_t> passedOverBy{};
  // A service of the target loads a change only when someone restarts it.
  bool restartNeeded = false;
  // The last rollback of its runs.
  std::optional<RolledBack> rolledBack{};
};

// Where a target stands when the run ends, in the words that the recap, the events file, JUnit and
// -retry all use: how it ended once it started ("ok", "stopped", "cancelled", "failed"), or "not
// started" when the run selected it, "not selected" when -limit or -retry left it out.
enum class TargetState { kOk, kStopped, kCancelled, kFailed, kNotStarted, kNotSelected };

// Every state, in the order the recap and the outputs count them.
inline constexpr TargetState kTargetStates[] = {
    TargetState::kOk,     TargetState::kStopped,    TargetState::kCancelled,
    TargetState::kFailed, TargetState::kNotStarted, TargetState::kNotSelected,
};

std::string_view stateWord(TargetState state);
// The state that word names; none for any other text.
std::optional<TargetState> stateNamed(std::string_view word);
TargetState stateOf(const TargetSummary& target);
// Whether -retry runs again a target left in state: every state but "ok" and "not selected".
bool retryReruns(TargetState state);

struct RunStarted {
  std::string version{};
  // Absolute; empty when the path could not be found.
  std::string deploymentPath{};
  // Of the file's content; empty when it could not be read.
  std::string deploymentSHA256{};
  // Of what the file's inventories were read from; empty without one.
  std::string inventorySHA256{};
  bool dryRun = false;
  std::chrono::system_clock::time_point startTime{};
  // The targets the run selected (every one, or those -limit and -retry allow), each once, in the
  // order the deployment file first names them; none when the file could not be read or parsed.
  std::optional<std::vector<std::string>> selected{};
};

struct DeploymentEvent {
  // The deployment's place in the file, from 0.
  std::size_t index = 0;
  std::vector<std::string> targets{};
  std::size_t parallel = 1;

  // Whether its targets run side by side, which groups the report's lines by target and makes the
  // progress line count the targets.
  bool grouped() const { return parallel > 1; }
};

// A batch of a deployment's targets starting, once the batch before it has ended.
struct BatchEvent {
  // The deployment's place in the file, from 0.
  std::size_t deployment = 0;
  // The batch's place in the deployment, from 1, and how many batches the deployment has.
  std::size_t batch = 1;
  std::size_t batchCount = 1;
  std::vector<std::string> targets{};
};

struct TargetEnded {
  TargetRef target{};
  TargetEnding ending = TargetEnding::kCompleted;
  // The message of the error that ended it; empty when it completed or stopped.
  std::string error{};
  std::chrono::steady_clock::duration duration{};
  StepCounts steps{};
  std::optional<RolledBack> rolledBack{};
};

struct ComponentEnded {
  ComponentRef where{};
  // The message of the error that failed it; empty when it succeeded.
  std::string error{};
  std::chrono::steady_clock::duration duration{};
};

struct StepEnded {
  StepRef ref{};
  StepOutcome outcome = StepOutcome::kUnchanged;
  // The error that failed the step, with the step name in front as the run reports it.
  std::string error{};
  std::chrono::steady_clock::duration duration{};
  // The step updates on every run (the package metadata refresh): its update is no change.
  bool routine = false;
  // What it changed or, in a dry run, would change, masked; empty unless the run records changes.
  modules::StepDiff diff{};
  // What the step shows under its verdict (the journal of a service that did not stay up),
  // masked; empty for most steps.
  std::vector<std::string> output{};
};

// Whether the step changed the target, as -detailed-exitcode and the monitoring judge a run: an
// update that is not routine.
bool changesTarget(const StepEnded& step);

// The field of a note that names a service whose restart this run left to the operator
// (qeli_restart_on_change: false).
inline constexpr const char* kRestartNeededField = "restart_needed";

// A line the report prints between the steps (what the installer found, a retry), with the values
// it names as fields of their own. A note of the target itself, before any component, names no
// component.
struct Note {
  ComponentRef where{};
  std::string text{};
  std::map<std::string, std::string> fields{};
};

// The fields of the note that tells a rollback, and the rollback that a note's fields tell, if any.
std::map<std::string, std::string> rolledBackFields(const RolledBack& rolledBack);
std::optional<RolledBack> rolledBackIn(const Note& note);

// The note of a retry of the target's first contact: "retrying: [node7] connect (1 of 2):
// Connection refused".
Note connectRetryNote(const TargetRef& target, const exec::ConnectRetry& retry);

// A step under way when the run was stopped, and how long it had run then.
struct WaitedStep {
  StepRef ref{};
  std::chrono::steady_clock::duration running{};
};

// A line the run tells before its targets start: what it found in the run that -retry takes up.
struct RunNotice {
  std::string text{};
};

// The run was stopped: nothing new starts, and the steps under way are left to end. killHint says
// how to end them at once ("Ctrl-C again to kill"); empty when nobody can.
struct StopRequested {
  std::vector<WaitedStep> waiting{};
  std::string killHint{};
};

// The line that says what a stop waits for: "stopping: waiting for [node3] Install the Node (12s);
// Ctrl-C again to kill", the steps in the order given, their times in whole seconds.
std::string stoppingLine(const std::vector<WaitedStep>& steps, std::string_view killHint);

// A deployment whose failures exceeded its budget, so that targets were left without their turn:
// the recap's last line.
struct ExceededBudget {
  std::size_t batchesStarted = 0;
  std::size_t batchCount = 0;
  std::size_t failures = 0;
  std::size_t selected = 0;
  // As the deployment file gives it; "0" when it does not.
  std::string maxFailures{};
};

// What made the run start nothing more before it reached the end of its deployments.
enum class HaltReason {
  // A failure without a budget to take it, or an error of the run itself.
  kFailure,
  // A deployment's failures exceeded its budget.
  kBudget,
  // The operator stopped the run (SIGINT, SIGTERM).
  kStop,
};

// The word of the events for reason: "failure", "budget", "stop".
std::string_view haltWord(HaltReason reason);
// The reason that word names; none for any other text.
std::optional<HaltReason> haltNamed(std::string_view word);

// When and why the run started nothing more: the first of its reasons.
struct RunHalt {
  HaltReason reason = HaltReason::kFailure;
  // The deployment running then, from 0.
  std::size_t deployment = 0;
  std::chrono::system_clock::time_point at{};
};

struct RunEnded {
  int exitStatus = 0;
  // The message of the run's error; empty on success.
  std::string error{};
  // Every target of the deployment file with its final state; none when the file was not read.
  std::optional<std::vector<TargetSummary>> targets{};
  // The deployment that stopped short of its targets, when one did.
  std::optional<ExceededBudget> exceededBudget{};
  // Why the run started nothing more before its end; none when it went through.
  std::optional<RunHalt> halt{};
};

// The run as it happens: the deployment run and the installers raise the events, and each reader
// (the report, the recap's ledger, the progress line, the machine-readable files) takes the ones it
// needs. A step a dry run leaves out only ends. Events of one target come from one thread, in
// order; targets that run side by side raise theirs at the same time, which the fan-out delivers
// one at a time.
class RunEvents {
 public:
  virtual ~RunEvents() = default;
  virtual void runStarted(const RunStarted&) {}
  virtual void deploymentStarted(const DeploymentEvent&) {}
  virtual void batchStarted(const BatchEvent&) {}
  virtual void deploymentEnded(const DeploymentEvent&) {}
  virtual void targetStarted(const TargetRef&) {}
  virtual void targetEnded(const TargetEnded&) {}
  virtual void componentStarted(const ComponentRef&) {}
  virtual void componentEnded(const ComponentEnded&) {}
  virtual void stepStarted(const StepRef&) {}
  virtual void stepEnded(const StepEnded&) {}
  virtual void note(const Note&) {}
  virtual void runNotice(const RunNotice&) {}
  virtual void stopRequested(const StopRequested&) {}
  virtual void runEnded(const RunEnded&) {}
};

}  // namespace qel::events
