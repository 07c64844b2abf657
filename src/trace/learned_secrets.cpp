#include "trace/learned_secrets.h"

#include <algorithm>

#include "trace/sensitive.h"

namespace qel::trace {

void LearnedSecrets::add(std::string secret) {
  std::lock_guard lock(mutex_);
  secrets_.insert(std::move(secret));
}

std::string LearnedSecrets::mask(std::string_view text) const {
  std::lock_guard lock(mutex_);
  if (secrets_.empty()) return std::string(text);
  std::string masked;
  masked.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::string_view rest = text.substr(at);
    auto secret = std::ranges::find_if(
        secrets_, [&](const std::string& candidate) { return rest.starts_with(candidate); });
    if (secret != secrets_.end()) {
      masked += kMask;
      at += secret->size();
    } else {
      masked += text[at++];
    }
  }
  return masked;
}

}  // namespace qel::trace
