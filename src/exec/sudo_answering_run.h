#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "exec/command.h"

namespace qel::exec {

// Runs client, an ssh client whose remote command runs under "sudo -S -p" with the run's prompt
// (SSHExecutor::elevatedLine), and answers sudo: the password goes to the client's standard input
// only once the prompt shows on its standard error, so that where sudo does not ask (a NOPASSWD
// rule, a cached timestamp) the command never reads it; the command's own input follows once the
// command says that sudo let it run. A second prompt means sudo refused the password: the command
// is ended at once, with exit status 1 and sudo's words, so that no further try counts against
// the account. The result's error stream holds neither the prompts nor the passed line.
Outcome runAnsweringSudo(std::stop_token stop, const Command& client, const std::string& password,
                         const std::optional<std::string>& input);

}  // namespace qel::exec
