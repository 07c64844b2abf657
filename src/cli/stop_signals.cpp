#include "cli/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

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

timespec timespecOf(std::chrono::steady_clock::duration duration) {
  using namespace std::chrono;
  if (duration < steady_clock::duration::zero()) duration = steady_clock::duration::zero();
  const auto whole = duration_cast<seconds>(duration);
  return {.tv_sec = static_cast<time_t>(whole.count()),
          .tv_nsec = static_cast<long>(duration_cast<nanoseconds>(duration - whole).count())};
}

}  // namespace

void blockStopSignals() {
  sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

StopSignalWatcher::StopSignalWatcher(std::stop_source stop, std::stop_source kill,
                                     std::chrono::milliseconds grace)
    : thread_([this, stop, kill, grace] { watch(stop, kill, grace); }) {}

void StopSignalWatcher::watch(std::stop_source stop, std::stop_source kill,
                              std::chrono::milliseconds grace) {
  const sigset_t signals = stopSignals();
  std::chrono::steady_clock::time_point graceEnd;
  for (;;) {
    siginfo_t info{};
    int taken = 0;
    // Between the stop and the kill the wait ends with the grace.
    if (stopSignal_ != 0 && !kill.stop_requested()) {
      const timespec left = timespecOf(graceEnd - std::chrono::steady_clock::now());
      taken = sigtimedwait(&signals, &info, &left);
      if (taken < 0 && errno == EAGAIN) kill.request_stop();
    } else {
      taken = sigwaitinfo(&signals, &info);
    }
    if (taken < 0) continue;
    if (isWakeUp(info)) {
      absorbPending(signals);
      return;
    }
    if (stopSignal_ == 0) {
      graceEnd = std::chrono::steady_clock::now() + grace;
      stopSignal_ = info.si_signo;
      stop.request_stop();
    } else if (info.si_signo == stopSignal_) {
      kill.request_stop();
    }
  }
}

StopSignalWatcher::~StopSignalWatcher() {
  sigval value{};
  value.sival_int = kWakeUp;
  pthread_sigqueue(thread_.native_handle(), SIGTERM, value);
  thread_.join();
  sigset_t signals = stopSignals();
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

}  // namespace qel::cli
