/*
 * Reads busctl's output strictly and sorts its failure texts, without keeping any state. Both
 * output forms are reduced to the same plain text or to nothing, so callers need not know which
 * form was asked for. busctlFailure strips busctl's lead-in, and alreadyEnabled depends on that,
 * since it matches at the start of the text.
 */
#include "install/firewall/busctl_reply.h"

#include <array>

#include <nlohmann/json.hpp>

#include "install/command_failure.h"
#include "util/strings.h"

namespace qel::install {
namespace {

std::optional<std::string> jsonValue(std::string_view output, char type, bool methodReply) {
  // The last argument turns exceptions off: malformed output gives a discarded value, which fails
  // the is_object test below.
  const nlohmann::json reply = nlohmann::json::parse(output, nullptr, false);
  // The contains tests must come before the lookups, because operator[] on a const object requires
  // the key to exist.
  if (!reply.is_object() || reply.size() != 2 || !reply.contains("type") ||
      reply["type"] != std::string(1, type) || !reply.contains("data")) {
    return std::nullopt;
  }
  nlohmann::json value = reply["data"];
  if (methodReply) {
    if (!value.is_array() || value.size() != 1) return std::nullopt;
    // A method's {"type":"b","data":[true]} is unwrapped to true. The assignment takes its operand
    // by value, so the element is copied before the array holding it goes away.
    value = value[0];
  }
  if (type == 'b') {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>() ? "true" : "false";
  }
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// "b true", or s/o with the text in double quotes; a quote or backslash inside would be escaped,
// which no reply read here holds.
std::optional<std::string> plainValue(std::string_view output, char type) {
  if (!output.ends_with('\n')) return std::nullopt;
  output.remove_suffix(1);
  if (output.size() < 2 || output[0] != type || output[1] != ' ') return std::nullopt;
  std::string_view value = output.substr(2);
  if (type == 'b') {
    if (value == "true" || value == "false") return std::string(value);
    return std::nullopt;
  }
  // The length test keeps a lone quote from counting as both ends, which would make size() - 2
  // wrap around.
  if (value.size() < 2 || !value.starts_with('"') || !value.ends_with('"')) return std::nullopt;
  value = value.substr(1, value.size() - 2);
  if (value.find_first_of("\"\\\n") != std::string_view::npos) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> busctlReplyValue(std::string_view output, BusctlForm form, char type,
                                            bool methodReply) {
  // The plain form prints method replies and properties alike, so methodReply matters to JSON
  // only.
  return form == BusctlForm::kJson ? jsonValue(output, type, methodReply)
                                   : plainValue(output, type);
}

std::string busctlFailure(const exec::Result& result) {
  constexpr std::string_view kCallFailed = "Call failed: ";
  constexpr std::string_view kPropertyFailed = "Failed to get property ";
  const std::string_view text = trimSpace(result.standardError);
  // Other statuses, such as timeout's 124 when the limit expires, fall through to commandFailure.
  if (result.exitCode == 1 && text.starts_with(kCallFailed)) {
    return std::string(text.substr(kCallFailed.size()));
  }
  // The property's and the interface's names hold no ": ".
  if (result.exitCode == 1 && text.starts_with(kPropertyFailed)) {
    // Cuts at the first ": ", so any later one stays in the message.
    if (std::size_t end = text.find(": "); end != std::string_view::npos) {
      return std::string(text.substr(end + 2));
    }
  }
  return commandFailure(result);
}

bool busctlRefusedOption(const exec::Result& result) {
  return !result.ok() && result.standardError.find("unrecognized option") != std::string::npos;
}

bool dbusInterfaceAbsent(std::string_view failure) {
  constexpr std::array<std::string_view, 5> kAbsent = {
      "org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownInterface",
      "org.freedesktop.DBus.Error.UnknownMethod", "org.freedesktop.DBus.Error.UnknownProperty",
      // firewalld's answer for a property it does not have.
      "org.freedesktop.DBus.Error.InvalidArgs: Property "};
  for (std::string_view absent : kAbsent) {
    if (failure.find(absent) != std::string_view::npos) return true;
  }
  return false;
}

// Accepts the bare code or the code followed by a colon, so a longer name that merely begins with
// it does not match. The size test also guards the index.
bool alreadyEnabled(std::string_view failure) {
  constexpr std::string_view kCode = "ALREADY_ENABLED";
  return failure.starts_with(kCode) &&
         (failure.size() == kCode.size() || failure[kCode.size()] == ':');
}

}  // namespace qel::install
