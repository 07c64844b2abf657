#pragma once

#include <stop_token>
#include <string>

namespace qel::cli {

// Whether the operator can be asked: standard input and standard error are a terminal.
bool canAskAtTerminal();

// Writes question to standard error and reads the answer from standard input: true for "y" or
// "yes" in any case, false for anything else, the end of the input, or a stop.
bool askAtTerminal(std::stop_token stop, const std::string& question);

}  // namespace qel::cli
