/*
 * Reads the ssh client's settings from text and derives the two spellings of a host from them.
 * parseClientSettings fills the structure; knownHostsName then makes the name its keys are stored
 * under, and addressOf the place to connect to.
 */
#include "run/host_keys/client_settings.h"

#include "util/strings.h"

namespace qel::run {
namespace {

// The words of a list setting; ssh prints "none" for an empty one.
std::vector<std::string> listOf(std::string_view value) {
  std::vector<std::string> words;
  for (const std::string& word : split(value, ' ')) {
    if (!word.empty() && word != "none") words.push_back(word);
  }
  return words;
}

}  // namespace

ClientSettings parseClientSettings(std::string_view text) {
  // The port stands when the text has no port line, and knownHostsName then leaves it out of the
  // name.
  ClientSettings settings{.port = "22"};
  for (const std::string& line : split(text, '\n')) {
    std::string_view trimmed = trimSpace(line);
    std::size_t blank = trimmed.find(' ');
    // A keyword without a value has no blank left after trimming and is skipped.
    if (blank == std::string_view::npos) continue;
    std::string_view keyword = trimmed.substr(0, blank);
    std::string_view value = trimSpace(trimmed.substr(blank + 1));
    if (keyword == "hostname") {
      settings.hostName = value;
    } else if (keyword == "port") {
      settings.port = value;
    } else if (keyword == "hostkeyalias") {
      settings.hostKeyAlias = value;
    } else if (keyword == "userknownhostsfile") {
      settings.userKnownHostsFiles = listOf(value);
    } else if (keyword == "globalknownhostsfile") {
      settings.globalKnownHostsFiles = listOf(value);
    } else if (keyword == "hashknownhosts") {
      settings.hashKnownHosts = value == "yes";
    } else if ((keyword == "proxyjump" || keyword == "proxycommand") && value != "none") {
      // Set to true and not back: a "none" for one of the two keywords does not undo the other.
      settings.proxied = true;
    }
  }
  return settings;
}

std::string knownHostsName(const ClientSettings& settings) {
  // An alias is used without the port, even off port 22. Without an alias, db on port 2222 gives
  // "[db]:2222".
  if (!settings.hostKeyAlias.empty()) return settings.hostKeyAlias;
  if (settings.port == "22") return settings.hostName;
  return "[" + settings.hostName + "]:" + settings.port;
}

std::string addressOf(const ClientSettings& settings) {
  // A colon marks an IPv6 address, whose brackets keep the port apart: ::1 on port 22 gives
  // "[::1]:22".
  if (contains(settings.hostName, ":")) return "[" + settings.hostName + "]:" + settings.port;
  return settings.hostName + ":" + settings.port;
}

}  // namespace qel::run
