#pragma once

#include <string>
#include <string_view>

#include "trace/learned_secrets.h"

namespace qel::trace {

// A line of a file or a package manager's output as a diff may show it: every learned secret
// replaced by ***, the value of a key=value or key: value line whose key the trace's sensitive-key
// rule matches replaced by ***, and the user name and password of a URL (scheme://user:pass@host)
// replaced by ***.
//
// The key is the text before the first '=' or ':', without the white space and comment markers
// ('#', ';', '!') in front of it and the white space after it; text with white space inside is no
// key. The white space after the separator stays, so the masked line keeps its layout.
std::string maskLine(std::string_view line, const LearnedSecrets& secrets);

// The text with the user name and password of every URL in it (scheme://user:pass@host) shown as
// ***.
std::string maskUrlUserInfo(std::string_view text);

}  // namespace qel::trace
