/*
 * Joins the caller's context and the generic category's message for an errno value into one Error.
 */
#include "util/system_error.h"

#include <cctype>
#include <string>
#include <system_error>

namespace qel {

Error systemError(std::string_view context, int errnum) {
  std::string description = std::generic_category().message(errnum);
  if (!description.empty()) {
    // The cast matters because tolower takes no negative values except EOF.
    description.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(description.front())));
  }
  std::string message(context);
  message += ": ";
  message += description;
  return Error(std::move(message));
}

}  // namespace qel
