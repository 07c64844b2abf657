/*
 * Maps each family to a string literal, with Unknown also covering a value outside the
 * enumeration.
 */
#include "platform/os_family.h"

namespace qel::platform {

std::string_view osFamilyName(OSFamily family) {
  switch (family) {
    case OSFamily::kDebian:
      return "Debian";
    case OSFamily::kRedHat:
      return "RedHat";
    case OSFamily::kSuse:
      return "Suse";
    case OSFamily::kUnknown:
      return "Unknown";
  }
  return "Unknown";
}

}  // namespace qel::platform
