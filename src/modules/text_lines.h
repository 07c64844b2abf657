#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace qel::modules {

// The lines of a file for line editing: trailing line feeds are dropped first (so trailing empty
// lines vanish), then the text is split at every line feed. Carriage returns stay in their lines.
std::vector<std::string> splitLines(std::string_view text);

// The lines of a file for INI editing: a line ends at a line feed, one carriage return before it is
// dropped, and a last line without line feed counts too. A line of kMaxScannedLine bytes or more
// (its carriage return included) is an error that names the line's number.
inline constexpr std::size_t kMaxScannedLine = 64 * 1024;
Expected<std::vector<std::string>> scanLines(std::string_view text);

// The lines joined with line feeds and ended by exactly one: the form every rewritten file has.
std::string joinLines(const std::vector<std::string>& lines);

}  // namespace qel::modules
