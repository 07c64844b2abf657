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

}  // namespace qel
