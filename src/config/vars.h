#pragma once

#include <string>

#include "util/value.h"

namespace qel::config {

// The variables of a component or target: text keys (compared exactly) to untyped values. A key can
// be absent or present with a null value; the two differ only for isDefined().
class Vars {
 public:
  Vars() = default;
  explicit Vars(ValueMap entries) : entries_(std::move(entries)) {}

  // The value's default textual form; the empty text for an absent or null value.
  std::string string(const std::string& key) const;
  // true, an integer other than 0, or one of the texts "true", "yes", "y", "1" (exactly).
  bool boolean(const std::string& key) const;
  // boolean(key) when the key is defined, else fallback.
  bool boolDefault(const std::string& key, bool fallback) const;
  bool isDefined(const std::string& key) const;
  Vars clone() const { return *this; }
  // Every entry of other replaces the entry of the same name here, null values included.
  void merge(const Vars& other);

  void set(const std::string& key, Value value) { entries_[key] = std::move(value); }
  const Value* find(const std::string& key) const;
  const ValueMap& entries() const { return entries_; }
  ValueMap& entries() { return entries_; }
  bool empty() const { return entries_.empty(); }

  friend bool operator==(const Vars&, const Vars&) = default;

 private:
  ValueMap entries_;
};

}  // namespace qel::config
