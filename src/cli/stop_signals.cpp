#include "cli/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace qel::cli {

namespace {

// Tags the signal that the watcher is sent, from within the process, to end.
constexpr int kWakeUp = 0x716c;

sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

bool isWakeUp(const siginfo_t& info) {
  return info.si_code == SI_QUEUE && info.si_pid == ::getpid() &&
         info.si_value.sival_int == kWakeUp;
}

// Signals that came in during the run may still be pending when the wake-up is taken, which is
// served first as it is addressed to the watcher itself.
void absorbPending(const sigset_t& signals) {
  timespec now{};
  siginfo_t info{};
  while (sigtimedwait(&signals, &info, &now) > 0) {
  }
}

}  // namespace

void blockStopSignals() {
  sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

StopSignalWatcher::StopSignalWatcher(std::stop_source source)
    : thread_([source]() mutable {
        sigset_t signals = stopSignals();
        for (;;) {
          siginfo_t info{};
          if (sigwaitinfo(&signals, &info) < 0) continue;
          if (isWakeUp(info)) {
            absorbPending(signals);
            return;
          }
          source.request_stop();
        }
      }) {}

StopSignalWatcher::~StopSignalWatcher() {
  sigval value{};
  value.sival_int = kWakeUp;
  pthread_sigqueue(thread_.native_handle(), SIGTERM, value);
  thread_.join();
  sigset_t signals = stopSignals();
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

}  // namespace qel::cli
