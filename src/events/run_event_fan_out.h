#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "events/run_events.h"

namespace qel::events {

// Delivers every event to every reader, in the order the readers were added, one event at a time:
// readers need no lock of their own against each other or against targets running side by side.
class RunEventFanOut final : public RunEvents {
 public:
  void add(std::shared_ptr<RunEvents> reader);

  void runStarted(const RunStarted& event) override;
  void deploymentStarted(const DeploymentEvent& event) override;
  void batchStarted(const BatchEvent& event) override;
  void deploymentEnded(const DeploymentEvent& event) override;
  void targetStarted(const TargetRef& event) override;
  void targetEnded(const TargetEnded& event) override;
  void componentStarted(const ComponentRef& event) override;
  void componentEnded(const ComponentEnded& event) override;
  void stepStarted(const StepRef& event) override;
  void stepEnded(const StepEnded& event) override;
  void note(const Note& event) override;
  void runNotice(const RunNotice& event) override;
  void stopRequested(const StopRequested& event) override;
  void runEnded(const RunEnded& event) override;

 private:
  template <typename Event>
  void deliver(void (RunEvents::*method)(const Event&), const Event& event);

  std::mutex mutex_;
  std::vector<std::shared_ptr<RunEvents>> readers_;
};

// events itself, or a shared reader that ignores everything when it is null.
std::shared_ptr<RunEvents> eventsOrNone(const std::shared_ptr<RunEvents>& events);

}  // namespace qel::events
