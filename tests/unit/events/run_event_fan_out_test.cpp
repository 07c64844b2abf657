/*
 * Checks that RunEventFanOut hands an event on to its readers in the order they were added. Two
 * recorders write to one shared log, so the log shows the order between readers as well as what
 * they received.
 */
#include "events/run_event_fan_out.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qel::events {
namespace {

using ::testing::ElementsAre;

// Notes every event it is given, with its own name.
class Recorder final : public RunEvents {
 public:
  // Holds a reference to the log, so the vector has to outlive the recorder.
  Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  void runStarted(const RunStarted&) override { note("run started"); }
  void targetStarted(const TargetRef& target) override { note("target " + target.name); }
  void stepEnded(const StepEnded& step) override { note("step " + step.ref.step); }
  void runEnded(const RunEnded&) override { note("run ended"); }

 private:
  void note(const std::string& event) { log_.push_back(name_ + ": " + event); }
  std::string name_;
  std::vector<std::string>& log_;
};

TEST(RunEventFanOutTest, EveryReaderGetsEveryEventInTheOrderReadersWereAdded) {
  // Declared before the fan-out, so it is destroyed after it and the references in the recorders
  // stay valid.
  std::vector<std::string> log;
  RunEventFanOut events;
  events.add(std::make_shared<Recorder>("report", log));
  events.add(std::make_shared<Recorder>("file", log));
  events.runStarted({});
  events.targetStarted({.name = "backup1"});
  // Events a reader does not take pass it by.
  events.deploymentStarted({});
  events.stepEnded({.ref = {.step = "Install the Server"}});
  events.runEnded({});
  // The match is exact: four recorded events times two readers make eight entries, and
  // deploymentStarted, which Recorder does not override, adds none.
  EXPECT_THAT(log,
              ElementsAre("report: run started", "file: run started", "report: target backup1",
                          "file: target backup1", "report: step Install the Server",
                          "file: step Install the Server", "report: run ended", "file: run ended"));
}

}  // namespace
}  // namespace qel::events
