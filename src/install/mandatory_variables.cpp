/*
 * Walks the names in the order given and returns at the first empty one, so the error names a
 * single variable.
 */
#include "install/mandatory_variables.h"

#include <string>

#include <fmt/format.h>

namespace qel::install {

Error requireVariables(const config::Vars& vars, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (vars.string(std::string(name)).empty()) {
      return Error(fmt::format("mandatory variable {} is not defined", name));
    }
  }
  return {};
}

}  // namespace qel::install
