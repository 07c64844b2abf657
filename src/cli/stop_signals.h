#pragma once

#include <stop_token>
#include <thread>

namespace qel::cli {

// Blocks SIGINT and SIGTERM in the calling thread. main calls it before any thread exists, so every
// thread inherits the mask and the signals reach the process only through StopSignalWatcher.
void blockStopSignals();

// While it lives, the first SIGINT or SIGTERM requests stop on the source and later ones are
// absorbed. When it ends, both signals get their default behaviour back; one that arrives after
// that ends the process as usual. The calling thread must have blocked them (blockStopSignals).
class StopSignalWatcher {
 public:
  explicit StopSignalWatcher(std::stop_source source);
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

 private:
  std::thread thread_;
};

}  // namespace qel::cli
