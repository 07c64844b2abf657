#include "trace/sensitive.h"

namespace qel::trace {
namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether text starts with part, the letters of text taken in lower case.
bool startsWithLowered(std::string_view text, std::string_view part) {
  if (text.size() < part.size()) return false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (asciiLower(text[i]) != part[i]) return false;
  }
  return true;
}

}  // namespace

// One pass over the key, without a lower-case copy, looking for the parts by their first letter:
// the trace asks this of every key of every map it is given. "password" and "ssh_pass" hold "pass",
// so finding "pass" finds them too.
bool isSensitiveKey(std::string_view key) {
  for (std::size_t at = 0; at < key.size(); ++at) {
    const std::string_view rest = key.substr(at);
    switch (asciiLower(key[at])) {
      case 'p':
        if (startsWithLowered(rest, "pass") || startsWithLowered(rest, "private_key")) return true;
        break;
      case 's':
        if (startsWithLowered(rest, "secret")) return true;
        break;
      case 't':
        if (startsWithLowered(rest, "token")) return true;
        break;
      case 'c':
        if (startsWithLowered(rest, "cookie")) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

std::string maskValueForKey(std::string_view key, std::string_view value) {
  return std::string(isSensitiveKey(key) ? kMask : value);
}

}  // namespace qel::trace
