#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace qel::modules {

// A header name with its first letter and every letter after a hyphen in upper case and the rest
// in lower case ("content-type" becomes "Content-Type"). A name that is not a valid token is
// returned unchanged.
std::string canonicalHeaderKey(std::string_view name);

// A non-empty token: letters, digits and !#$%&'*+-.^_`|~.
bool validHeaderName(std::string_view name);

// No control characters other than tab, so a value cannot end the header line early.
bool validHeaderValue(std::string_view value);

// The status code of a response's status line ("HTTP/1.1 200 OK", "HTTP/2 204"): the second field
// of the line split at runs of white space.
Expected<int> parseStatusLine(std::string_view line);

// The name=value pair of one Set-Cookie header line read by the rules of RFC 6265, with surrounding
// double quotes of the value removed; nothing when the line holds no valid cookie.
std::optional<std::string> readSetCookie(std::string_view line);

}  // namespace qel::modules
