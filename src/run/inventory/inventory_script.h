#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "util/error.h"

namespace qel::run {

// Whether path is an inventory script: a regular file that may be executed.
bool isInventoryScript(const std::string& path);

// Runs the inventory script at path with the argument ("--list", "--host NAME" as two words)
// and gives its standard output. The path is run as it is written, never through a shell nor
// looked up on PATH, and only when nobody but its owner (this user or root) may change it: neither
// the script (the file a link leads to as well) nor the directory it is in may be owned by another
// user or be writable by group or others. Fails with "inventory script FILE exited with status N:
// <standard error>", when it runs longer than limit, and with kCancelled once stop is requested.
Expected<std::string> runInventoryScript(std::stop_token stop, const std::string& path,
                                         const std::vector<std::string>& args,
                                         std::chrono::milliseconds limit);

}  // namespace qel::run
