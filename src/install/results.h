#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/vars.h"
#include "util/value.h"

namespace qel::install {

// What the components of one run record for the components after them, by component name, and
// which components are running at the moment. Targets that run side by side share it.
class Results {
 public:
  // Keeps component's mark as running on one target while it lives.
  class Running {
   public:
    Running(Results& results, std::string component, std::string target);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    Results& results_;
    std::pair<std::string, std::string> entry_;
  };

  // Sets key in component's entry, which stays for the run.
  void record(const std::string& component, const std::string& key, Value value);
  // A copy of component's entry; none when nothing was recorded for it.
  std::optional<config::Vars> recorded(const std::string& component) const;
  // The targets that component is running on now, in the order they started it.
  std::vector<std::string> runningOn(const std::string& component) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, config::Vars> entries_;
  std::vector<std::pair<std::string, std::string>> running_;
};

}  // namespace qel::install
