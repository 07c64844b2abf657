#pragma once

#include <string>

#include "exec/command.h"

namespace qel::install {

// The installers' reading of a command they ran directly: "exit code <n>: <text>" with the trimmed
// error stream, or the trimmed output when the error stream is blank; "exit code <n>" when both
// are. Unlike exec::commandError it prefers the error stream and keeps the two streams apart.
std::string commandFailure(const exec::Result& result);

}  // namespace qel::install
