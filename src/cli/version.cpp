/*
 * Returns the version constant as a view, without copying its characters.
 */
#include "cli/version.h"

#include "qel_version.h"

namespace qel::cli {

std::string_view versionText() { return kVersionText; }

}  // namespace qel::cli
