#pragma once

#include <optional>
#include <stop_token>
#include <string>

namespace qel::cli {

// Whether the operator can be asked: standard input and standard error are a terminal.
bool canAskAtTerminal();

// Writes question to standard error and reads the answer from standard input: true for "y" or
// "yes" in any case, false for anything else, the end of the input, or a stop.
bool askAtTerminal(std::stop_token stop, const std::string& question);

// Writes question to standard error and reads a secret from standard input with the terminal's
// echo off; none at the end of the input or a stop. The terminal is left as it was.
std::optional<std::string> askSecretAtTerminal(std::stop_token stop, const std::string& question);

}  // namespace qel::cli
