#pragma once

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace qel::trace {

// The secret texts that the trace has learned. The traces of targets that run side by side
// share one set, so a secret learned on one target is hidden in every target's trace.
class LearnedSecrets {
 public:
  void add(std::string secret);
  // text with every occurrence of a learned secret replaced by ***; longer secrets are replaced
  // first, so a secret that contains another is hidden whole.
  std::string mask(std::string_view text) const;

 private:
  struct LongestFirst {
    bool operator()(const std::string& a, const std::string& b) const {
      return a.size() != b.size() ? a.size() > b.size() : a < b;
    }
  };

  mutable std::mutex mutex_;
  std::set<std::string, LongestFirst> secrets_;
};

}  // namespace qel::trace
