#pragma once

#include <string>
#include <vector>

#include "run/host_keys/host_key_probe.h"

namespace qel::run {

// One aligned table of every key the targets offered: target, host:port, key type, fingerprint and
// "known", "new", "CHANGED" or "unused"; a target that was not scanned has one row, "unreachable"
// or "behind a proxy". What to do about the targets behind a proxy follows the table.
std::string hostKeyTable(const std::vector<TargetHostKeys>& targets);

// The word of the table for a key's state.
std::string_view keyStateWord(KeyState state);

}  // namespace qel::run
