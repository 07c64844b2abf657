#pragma once

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

namespace qel::cli {

// Blocks SIGINT and SIGTERM in the calling thread. main calls it before any thread exists, so every
// thread inherits the mask and the signals reach the process only through StopSignalWatcher.
void blockStopSignals();

// While it lives, the first SIGINT or SIGTERM requests stop on stop; kill follows when the same
// signal comes again (Ctrl-C twice, SIGTERM twice) or when grace has passed since the first. The
// other signal is absorbed, so that a CI runner that sends SIGINT and then SIGTERM does not kill
// what the grace lets finish; so is every signal once kill was requested. When the watcher ends,
// both signals get their default behaviour back; one that arrives after that ends the process as
// usual. The calling thread must have blocked them (blockStopSignals).
class StopSignalWatcher {
 public:
  StopSignalWatcher(std::stop_source stop, std::stop_source kill, std::chrono::milliseconds grace);
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

  // The signal that requested the stop; 0 before it came.
  int stopSignal() const { return stopSignal_; }

 private:
  void watch(std::stop_source stop, std::stop_source kill, std::chrono::milliseconds grace);

  std::atomic<int> stopSignal_ = 0;
  std::thread thread_;
};

}  // namespace qel::cli
