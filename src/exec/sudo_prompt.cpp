#include "exec/sudo_prompt.h"

#include "exec/session_protocol.h"
#include "util/strings.h"

namespace qel::exec {

const std::string& sudoPromptToken() {
  static const std::string token = "[qel-installer sudo password " + sessionMarker() + "]";
  return token;
}

const std::string& sudoPassedLine() {
  static const std::string line = "[qel-installer sudo passed " + sessionMarker() + "]\n";
  return line;
}

int SudoPromptWatch::prompts() const {
  int count = 0;
  for (std::size_t at = errors_.find(sudoPromptToken()); at != std::string::npos;
       at = errors_.find(sudoPromptToken(), at + 1)) {
    ++count;
  }
  return count;
}

bool SudoPromptWatch::passed() const { return contains(errors_, sudoPassedLine()); }

std::string SudoPromptWatch::text() const {
  return replaceAll(replaceAll(errors_, sudoPassedLine(), ""), sudoPromptToken(), "");
}

}  // namespace qel::exec
