/*
 * Words a command's result as one message; exit code 0 gets no special treatment, so callers test
 * for failure first.
 */
#include "install/command_failure.h"

#include <fmt/format.h>

#include "util/strings.h"

namespace qel::install {

std::string commandFailure(const exec::Result& result) {
  std::string_view text = trimSpace(result.standardError);
  if (text.empty()) text = trimSpace(result.standardOutput);
  if (text.empty()) return fmt::format("exit code {}", result.exitCode);
  return fmt::format("exit code {}: {}", result.exitCode, text);
}

}  // namespace qel::install
