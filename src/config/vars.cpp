/*
 * Looks variables up and overlays one set on another. The readers go through find() and treat an
 * absent key and a null value alike, so only isDefined() and find() itself tell the two apart.
 */
#include "config/vars.h"

#include <limits>

#include "util/format.h"

namespace qel::config {

std::string Vars::string(const std::string& key) const {
  const Value* value = find(key);
  if (value == nullptr || value->isNull()) return "";
  return formatValue(*value);
}

bool Vars::boolean(const std::string& key) const {
  const Value* value = find(key);
  if (value == nullptr || value->isNull()) return false;
  if (const bool* b = value->as<bool>()) return *b;
  if (const std::int64_t* i = value->as<std::int64_t>()) return *i != 0;
  if (const std::uint64_t* u = value->as<std::uint64_t>()) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return *u != 0;
  }
  if (const std::string* s = value->as<std::string>()) {
    return *s == "true" || *s == "yes" || *s == "y" || *s == "1";
  }
  return formatValue(*value) == "true";
}

bool Vars::boolDefault(const std::string& key, bool fallback) const {
  // A key present with a null value is defined, so it gives false and not the fallback.
  return isDefined(key) ? boolean(key) : fallback;
}

bool Vars::isDefined(const std::string& key) const { return entries_.contains(key); }

void Vars::merge(const Vars& other) {
  // Values are replaced whole: a nested map here is overwritten, not merged with the one in other.
  for (const auto& [key, value] : other.entries_) entries_[key] = value;
}

const Value* Vars::find(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace qel::config
