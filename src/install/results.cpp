/*
 * Keeps what components record during a run and which of them are running where, behind one mutex
 * that each access takes. A Running object adds its component and target pair on construction and
 * removes it on destruction, so the mark also goes when a scope is left early.
 */
#include "install/results.h"

#include <algorithm>

namespace qel::install {

Results::Running::Running(Results& results, std::string component, std::string target)
    : results_(results), entry_(std::move(component), std::move(target)) {
  std::lock_guard lock(results_.mutex_);
  results_.running_.push_back(entry_);
}

Results::Running::~Running() {
  std::lock_guard lock(results_.mutex_);
  auto& running = results_.running_;
  // Equal pairs are interchangeable, so with duplicates, removing the first match still leaves one
  // mark for each other living object.
  running.erase(std::ranges::find(running, entry_));
}

void Results::record(const std::string& component, const std::string& key, Value value) {
  std::lock_guard lock(mutex_);
  entries_[component].set(key, std::move(value));
}

std::optional<config::Vars> Results::recorded(const std::string& component) const {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(component);
  if (entry == entries_.end()) return std::nullopt;
  // Cloned while the lock is held, so the caller can read the copy while other targets go on
  // recording.
  return entry->second.clone();
}

std::vector<std::string> Results::runningOn(const std::string& component) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> targets;
  for (const auto& [name, target] : running_) {
    if (name == component) targets.push_back(target);
  }
  return targets;
}

}  // namespace qel::install
