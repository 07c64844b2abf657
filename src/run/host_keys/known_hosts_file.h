#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/host_keys/host_key.h"
#include "util/error.h"

namespace qel::run {

// The known-hosts line of key under name, the name hashed with a fresh salt when hashed is set
// (HashKnownHosts), as ssh writes it.
std::string knownHostsLine(std::string_view name, const HostKey& key, bool hashed);

// Appends lines to the known-hosts file at path the way ssh adds a key, so that an ssh adding its
// own at the same time loses nothing: opened for appending, one write per line, the file never
// rewritten and a symbolic link followed. A missing file is created 0600, missing directories
// 0700; a last line without its line break gets one first.
Error appendKnownHosts(const std::string& path, const std::vector<std::string>& lines);

// Pieces open to the tests.
namespace detail {

// "|1|salt|hash" in Base64: the HMAC-SHA1 of name under salt.
std::string hashedHostName(std::string_view name, std::string_view salt);

}  // namespace detail

}  // namespace qel::run
