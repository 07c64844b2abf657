#include "events/run_event_fan_out.h"

namespace qel::events {

void RunEventFanOut::add(std::shared_ptr<RunEvents> reader) {
  std::lock_guard lock(mutex_);
  readers_.push_back(std::move(reader));
}

template <typename Event>
void RunEventFanOut::deliver(void (RunEvents::*method)(const Event&), const Event& event) {
  std::lock_guard lock(mutex_);
  for (const auto& reader : readers_) ((*reader).*method)(event);
}

void RunEventFanOut::runStarted(const RunStarted& event) { deliver(&RunEvents::runStarted, event); }
void RunEventFanOut::deploymentStarted(const DeploymentEvent& event) {
  deliver(&RunEvents::deploymentStarted, event);
}
void RunEventFanOut::batchStarted(const BatchEvent& event) {
  deliver(&RunEvents::batchStarted, event);
}
void RunEventFanOut::deploymentEnded(const DeploymentEvent& event) {
  deliver(&RunEvents::deploymentEnded, event);
}
void RunEventFanOut::targetStarted(const TargetRef& event) {
  deliver(&RunEvents::targetStarted, event);
}
void RunEventFanOut::targetEnded(const TargetEnded& event) {
  deliver(&RunEvents::targetEnded, event);
}
void RunEventFanOut::componentStarted(const ComponentRef& event) {
  deliver(&RunEvents::componentStarted, event);
}
void RunEventFanOut::componentEnded(const ComponentEnded& event) {
  deliver(&RunEvents::componentEnded, event);
}
void RunEventFanOut::stepStarted(const StepRef& event) { deliver(&RunEvents::stepStarted, event); }
void RunEventFanOut::stepEnded(const StepEnded& event) { deliver(&RunEvents::stepEnded, event); }
void RunEventFanOut::note(const Note& event) { deliver(&RunEvents::note, event); }

void RunEventFanOut::runNotice(const RunNotice& event) { deliver(&RunEvents::runNotice, event); }

void RunEventFanOut::stopRequested(const StopRequested& event) {
  deliver(&RunEvents::stopRequested, event);
}
void RunEventFanOut::runEnded(const RunEnded& event) { deliver(&RunEvents::runEnded, event); }

std::shared_ptr<RunEvents> eventsOrNone(const std::shared_ptr<RunEvents>& events) {
  static const auto none = std::make_shared<RunEvents>();
  return events ? events : none;
}

}  // namespace qel::events
