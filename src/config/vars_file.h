#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "config/vars.h"
#include "util/error.h"
#include "util/file_system.h"

namespace qel::config {

// Reads a variables file (a defaults or settings file) through fs. An empty path gives empty
// variables without touching fs; a read error is returned unchanged.
Expected<Vars> loadVarsFS(std::stop_token stop, FileSystem& fs, const std::string& path);

// Pieces open to the tests.
namespace detail {

// A YAML document whose top level maps variable names to values; an empty or null document gives
// empty variables. Values are kept as written: Base64 marks are not decoded here.
Expected<Vars> parseVars(std::string_view data);

}  // namespace detail

}  // namespace qel::config
