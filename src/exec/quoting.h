#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exec/command.h"

namespace qel::exec {

// The one quoting rule for shell text: every word is enclosed in single quotes and each single
// quote inside it becomes '\''; the empty word becomes ''. A POSIX shell reads back exactly the
// quoted word, whatever it contains.
std::string shellQuote(std::string_view word);

// The same text as shellQuote; the installers use this name.
inline std::string quoted(std::string_view word) { return shellQuote(word); }

// Each word quoted, joined with single blanks; an empty list gives the empty text.
std::string shellJoin(const std::vector<std::string>& words);

// The failure of a command run through an Executor: "<name> failed: <error>" for an execution
// error, nothing for exit status 0, else "<name> failed with exit code <n>: <detail>" where the
// detail is both streams joined and trimmed.
Error commandError(std::string_view name, const Result& result, const Error& error);
inline Error commandError(std::string_view name, const Outcome& outcome) {
  return commandError(name, outcome.result, outcome.error);
}

}  // namespace qel::exec
