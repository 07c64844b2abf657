#pragma once

#include <string_view>

#include "util/error.h"

namespace qel {

// "<context>: <the system's description of errnum>", the description starting in lower case like
// every other message of the installer: systemError("open /etc/x", EACCES) reads
// "open /etc/x: permission denied".
Error systemError(std::string_view context, int errnum);

}  // namespace qel
