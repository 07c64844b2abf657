#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "exec/command.h"

namespace qel::install {

// How busctl prints a reply: JSON (--json=short, systemd 240 and later) or its own plain lines.
enum class BusctlForm { kJson, kPlain };

// The one value of a reply of the D-Bus type 'b', 's' or 'o' as text ("true", "false", the string
// or object path); nothing when the output is not exactly such a reply. A method's reply lists its
// values; a property's value stands alone (JSON {"type":"s","data":"RUNNING"}, plain s "RUNNING").
std::optional<std::string> busctlReplyValue(std::string_view output, BusctlForm form, char type,
                                            bool methodReply);

// What went wrong, in the words of the reply's sender: busctl's own lead-in ("Call failed: ",
// "Failed to get property state on interface org.fedoraproject.FirewallD1: ") taken off. Any other
// failure (a time limit, a missing busctl) reads as commandFailure does.
std::string busctlFailure(const exec::Result& result);

// busctl refused an option it does not know (an older systemd's busctl and --json).
bool busctlRefusedOption(const exec::Result& result);

// The failure says that the object, interface, method or property asked for does not exist.
bool dbusInterfaceAbsent(std::string_view failure);

// firewalld's refusal to store what it holds already ("ALREADY_ENABLED: 8181:tcp").
bool alreadyEnabled(std::string_view failure);

}  // namespace qel::install
