/*
 * Converts component names to text and back; both functions must use the same spellings for a name
 * to survive the round trip.
 */
#include "config/component_name.h"

#include <fmt/format.h>

#include "util/format.h"

namespace qel::config {

std::string_view toString(ComponentName name) {
  switch (name) {
    case ComponentName::kServer:
      return "server";
    case ComponentName::kNode:
      return "node";
  }
  // Reached just by a value outside the enumerators.
  return "";
}

Expected<ComponentName> parseComponentName(std::string_view text) {
  if (text == "server") return ComponentName::kServer;
  if (text == "node") return ComponentName::kNode;
  return fail(Error(fmt::format("unsupported component {}", quote(text))));
}

}  // namespace qel::config
