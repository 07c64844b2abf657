/*
 * Marks a copy of a command as a query and passes a script to the shell as one unsplit argument.
 */
#include "exec/command.h"

namespace qel::exec {

Command query(Command command) {
  command.query = true;
  return command;
}

std::vector<std::string> shellCommand(std::string script) {
  return {"/bin/sh", "-c", std::move(script)};
}

}  // namespace qel::exec
