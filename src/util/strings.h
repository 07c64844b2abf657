#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qel {

// White space as the installer understands it: blank, tab, line feed, carriage return, vertical tab
// and form feed.
bool isSpace(char c);

std::string_view trimSpace(std::string_view text);
std::string_view trimRight(std::string_view text, std::string_view characters);
std::string toLower(std::string_view text);
bool contains(std::string_view text, std::string_view part);
std::string join(const std::vector<std::string>& words, std::string_view separator);
std::vector<std::string> split(std::string_view text, char separator);
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// text on one line, for a line that must stay one (the error line): its lines, split at line feeds
// and carriage returns, trimmed and joined with " / ", blank ones left out. A line that starts
// with ':' or ';' goes on the one before it: a relayed message that ended in a line break (ssh
// ends its own with CR LF) was followed there by what its callers put after it.
std::string oneLine(std::string_view text);

// The first line of text that is not blank, trimmed.
std::string_view firstLine(std::string_view text);

}  // namespace qel
