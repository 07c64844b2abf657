#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace qel::config {

// The hosts an inventory's host entry names, and the port it gives them.
struct HostPattern {
  std::vector<std::string> hosts{};
  std::optional<long long> port{};
};

// Expands a host entry as the inventory's tool does. "name:port" and "[address]:port" give a
// port, unless what is left is no valid host name or address (then the whole entry is the name);
// "[begin:end]" and "[begin:end:step]" ranges, numeric (a leading zero pads every number to the
// width of begin, which end must share) or of letters (a to z, then A to Z), repeat the name once
// per value, several ranges multiplying; a range that runs backwards names no host.
Expected<HostPattern> expandHostPattern(std::string_view entry);

}  // namespace qel::config
