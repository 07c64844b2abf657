/*
 * Builds JSON text by appending to one string that starts as an opening brace and never holds the
 * closing one, which json() adds to the copy it returns. Each typed adder first calls key(), which
 * writes the separating comma, the quoted name and the colon, and then appends one value. Names
 * and texts go through appendJsonString, while a nested object is copied in as its finished text.
 * A name added twice is not noticed: both members stay in the output.
 */
#include "output/json_object.h"

#include <array>

#include <fmt/format.h>

#include "util/utf8.h"

namespace qel::output {
namespace {

// The bytes that stand for themselves in a JSON string: printable ASCII but the quote and the
// backslash.
constexpr std::array<bool, 256> kPlain = [] {
  // Bytes from 0x80 up stay false, which makes appendJsonString stop at them and check them as
  // UTF-8.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

}  // namespace

JsonObject& JsonObject::text(std::string_view key, std::string_view value) {
  // The parameter hides the member function of the same name, hence the explicit this.
  this->key(key);
  appendJsonString(members_, value);
  return *this;
}

JsonObject& JsonObject::number(std::string_view key, long long value) {
  this->key(key);
  members_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::boolean(std::string_view key, bool value) {
  this->key(key);
  members_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::object(std::string_view key, const JsonObject& value) {
  this->key(key);
  members_ += value.json();
  return *this;
}

JsonObject& JsonObject::texts(std::string_view key, const std::vector<std::string>& values) {
  this->key(key);
  members_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) members_ += ',';
    appendJsonString(members_, values[i]);
  }
  members_ += ']';
  return *this;
}

JsonObject& JsonObject::objects(std::string_view key, const std::vector<JsonObject>& values) {
  this->key(key);
  members_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) members_ += ',';
    members_ += values[i].json();
  }
  members_ += ']';
  return *this;
}

JsonObject& JsonObject::append(const JsonObject& other) {
  // A size of 1 means only the opening brace, so there is nothing to add and a comma would be left
  // dangling.
  if (other.members_.size() == 1) return *this;
  if (members_.size() > 1) members_ += ',';
  // Copying from position 1 skips the other object's brace: {"a":1 with {"b":2 appended becomes
  // {"a":1,"b":2.
  members_.append(other.members_, 1);
  return *this;
}

void JsonObject::key(std::string_view name) {
  if (members_.size() > 1) members_ += ',';
  appendJsonString(members_, name);
  members_ += ':';
}

void appendJsonString(std::string& out, std::string_view value) {
  out += '"';
  for (std::size_t at = 0; at < value.size();) {
    // Plain printable ASCII goes in as a run.
    std::size_t plain = at;
    while (plain < value.size() && kPlain[static_cast<unsigned char>(value[plain])]) ++plain;
    out.append(value.substr(at, plain - at));
    at = plain;
    if (at == value.size()) break;
    const std::size_t length = utf8SequenceLength(value, at);
    if (length == 0) {
      out += "\\ufffd";
      // Moving on by a single byte gives each bad byte its own replacement and lets a valid
      // sequence right after it still be read.
      ++at;
      continue;
    }
    if (length > 1) {
      out.append(value.substr(at, length));
      at += length;
      continue;
    }
    const char c = value[at++];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace qel::output
