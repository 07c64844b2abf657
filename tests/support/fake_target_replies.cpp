/*
 * Builds the outcomes that the fake programs return, and picks option values and input lines out
 * of what they were given.
 */
#include "support/fake_target_replies.h"

#include <cerrno>

#include <fmt/format.h>

#include "util/format.h"
#include "util/system_error.h"

namespace qel::testing::fake_target {

exec::Outcome answered(std::string standardOutput, std::string standardError, int exitCode) {
  return {exec::Result{std::move(standardOutput), std::move(standardError), exitCode}, Error()};
}

exec::Outcome notFound(const std::string& program) {
  // The error carries ENOENT beside exit code -1, so a missing program differs from one that ran
  // and failed.
  return {exec::Result{"", "", -1}, systemError(fmt::format("start {}", quote(program)), ENOENT)};
}

std::string option(const std::vector<std::string>& words, std::string_view name) {
  // Stopping one short keeps words[i + 1] in range: a name that is the last word gives the empty
  // text, as does an empty list.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == name) return words[i + 1];
  }
  return {};
}

std::string nextLine(std::istream& input) {
  std::string line;
  std::getline(input, line);
  return line;
}

}  // namespace qel::testing::fake_target
