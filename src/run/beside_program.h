#pragma once

#include <string>

#include "util/error.h"

namespace qel::run {

// The files that the program finds beside itself when the operator names none.

// path itself when given, else deployment.yml beside the running program.
Expected<std::string> resolveDeploymentPath(const std::string& path);
// dir itself when given, else the defaults directory beside the running program.
Expected<std::string> resolveDefaultsDir(const std::string& dir);

std::string deploymentPathForExecutable(const std::string& executable);
std::string defaultsDirForExecutable(const std::string& executable);

}  // namespace qel::run
