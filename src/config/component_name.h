#pragma once

#include <string_view>

#include "util/error.h"

namespace qel::config {

// The installable components of the product.
enum class ComponentName { kServer, kNode };

// "server" or "node".
std::string_view toString(ComponentName name);

// Accepts exactly "server" and "node" (case matters); anything else is "unsupported component %q".
Expected<ComponentName> parseComponentName(std::string_view text);

}  // namespace qel::config
