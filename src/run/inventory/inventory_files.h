#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace qel::run {

// The entries of an inventory directory that the inventory's own tool reads, sorted by name, as
// paths: files and directories alike, leaving out hidden ones, group_vars, host_vars and
// vars_plugins, and names ending in .pyc .pyo .swp .bak ~ .rpm .md .txt .rst .orig .ini .cfg or
// .retry (an INI inventory in a directory is read only without that extension, as the tool does).
Expected<std::vector<std::string>> inventoryDirectoryEntries(const std::string& dir);

// The files that hold the variables of name in folder (group_vars or host_vars beside an
// inventory), in the order they are merged: the first of name, name.yml, name.yaml and name.json
// that exists; when that is a directory, the files in it and in its subdirectories without an
// extension, sorted, leaving out hidden ones, names ending in ~ and extensions other than those.
// A name holding a slash has no files.
Expected<std::vector<std::string>> inventoryVarsFiles(const std::string& folder,
                                                      const std::string& name);

// The extension of the last element of path, with its dot (".yml"), or the empty text; a leading
// dot starts no extension.
std::string pathExtension(const std::string& path);

}  // namespace qel::run
