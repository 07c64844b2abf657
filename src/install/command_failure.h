#pragma once

#include <string>
#include <string_view>

#include "exec/command.h"
#include "util/error.h"

namespace qel::install {

// The installers' reading of a command they ran directly: the executor's error unchanged, nothing
// for exit status 0, else "<name> failed with <commandFailure>". Unlike exec::commandError it
// prefers the error stream and keeps the two streams apart.
Error installCommandError(const exec::Result& result, const Error& error, std::string_view name);

// "exit code <n>: <text>" with the trimmed error stream, or the trimmed output when the error
// stream is blank; "exit code <n>" when both are.
std::string commandFailure(const exec::Result& result);

}  // namespace qel::install
