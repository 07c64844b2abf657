#include "install/firewall/firewall_command.h"

#include <utility>

namespace qel::install {

namespace {

// "timeout", the limit in seconds, then args.
std::vector<std::string> firewallCommand(int seconds, const std::vector<std::string>& args) {
  std::vector<std::string> command = {"timeout", std::to_string(seconds)};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

}  // namespace

FirewallCommandRunner firewallCommandWithTimeout(std::shared_ptr<exec::Executor> exec,
                                                 std::stop_token stop) {
  return [exec = std::move(exec), stop = std::move(stop)](
             int seconds, const std::vector<std::string>& args, bool query) {
    exec::Command command;
    command.args = firewallCommand(seconds, args);
    command.query = query;
    return exec->run(stop, command);
  };
}

}  // namespace qel::install
