#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qel::output {

// One JSON object written as text, its members in the order they are added. The events file is
// made of these: a fleet run writes tens of thousands of lines, and building a document tree for
// each would cost more than the run's own work. Texts are escaped as JSON requires; bytes that are
// not UTF-8 become U+FFFD.
class JsonObject {
 public:
  JsonObject& text(std::string_view key, std::string_view value);
  JsonObject& number(std::string_view key, long long value);
  JsonObject& boolean(std::string_view key, bool value);
  JsonObject& object(std::string_view key, const JsonObject& value);
  JsonObject& texts(std::string_view key, const std::vector<std::string>& values);
  JsonObject& objects(std::string_view key, const std::vector<JsonObject>& values);
  // Adds the members of other after this object's own.
  JsonObject& append(const JsonObject& other);

  // The object's JSON text.
  std::string json() const { return members_ + "}"; }

 private:
  void key(std::string_view name);

  std::string members_ = "{";
};

// Appends value as a JSON string.
void appendJsonString(std::string& out, std::string_view value);

}  // namespace qel::output
