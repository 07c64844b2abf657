#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "config/inventory/inventory.h"
#include "util/error.h"

namespace qel::run {

// How long an inventory script may take to print its inventory.
inline constexpr int kInventoryScriptSeconds = 60;

// Reads the inventories at paths, in order, as the inventory's own tool reads several: an
// executable file is a script run with --list (refused when others may write it), any other file
// is INI or YAML, a directory holds inventories; group_vars/ and host_vars/ beside each are read
// too. A host or group in several inventories is one, a later inventory's values over an
// earlier's. Errors name the file and line (INI), the key path (YAML), or the script with its exit
// status and standard error. The script runs until stop.
Expected<config::Inventory> readInventories(std::stop_token stop,
                                            const std::vector<std::string>& paths);

}  // namespace qel::run
