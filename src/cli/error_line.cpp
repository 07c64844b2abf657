/*
 * Folds the message onto one line before adding the prefix and the closing line feed.
 */
#include "cli/error_line.h"

#include "util/strings.h"

namespace qel::cli {

std::string errorLine(const Error& error) {
  return "qel-installer: " + oneLine(error.message()) + "\n";
}

}  // namespace qel::cli
