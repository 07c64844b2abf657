#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace qel {

// An untyped value: what the YAML reader produced for a variable, or what the program put into a
// variable map or a trace parameter map. Lists and maps of plain strings are kinds of their own,
// because the trace prints them differently from lists and maps of arbitrary values.
class Value {
 public:
  using List = std::vector<Value>;
  using Map = std::map<std::string, Value>;
  using StringList = std::vector<std::string>;
  using StringMap = std::map<std::string, std::string>;
  using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                               std::string, List, Map, StringList, StringMap>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : storage_(b) {}
  Value(int i) : storage_(std::int64_t{i}) {}
  Value(long i) : storage_(std::int64_t{i}) {}
  Value(long long i) : storage_(std::int64_t{i}) {}
  Value(unsigned long i) : storage_(std::uint64_t{i}) {}
  Value(unsigned long long i) : storage_(std::uint64_t{i}) {}
  Value(double d) : storage_(d) {}
  Value(const char* s) : storage_(std::string(s)) {}
  Value(std::string s) : storage_(std::move(s)) {}
  Value(List l) : storage_(std::move(l)) {}
  Value(Map m) : storage_(std::move(m)) {}
  Value(StringList l) : storage_(std::move(l)) {}
  Value(StringMap m) : storage_(std::move(m)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(storage_); }
  template <typename T>
  bool is() const { return std::holds_alternative<T>(storage_); }
  template <typename T>
  const T* as() const { return std::get_if<T>(&storage_); }
  const Storage& storage() const { return storage_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage storage_;
};

using ValueMap = Value::Map;

}  // namespace qel
