#include "exec/ssh_executor.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "exec/local_executor.h"
#include "exec/quoting.h"
#include "exec/sudo_answering_run.h"
#include "exec/sudo_prompt.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace qel::exec {
namespace {

constexpr int kControlPersistSeconds = 60;

void appendWords(std::vector<std::string>& args, std::string_view optionText) {
  std::ranges::move(detail::splitCLIArgs(optionText), std::back_inserter(args));
}

}  // namespace

// Reads args.front() when there is an environment, so the caller must have ruled out empty args,
// as run does first.
Error refuseEnvironment(const Command& command) {
  if (command.env.empty()) return {};
  std::vector<std::string> names;
  for (const auto& [name, value] : command.env) names.push_back(name);
  return Error(fmt::format("{}: the environment ({}) does not reach a command on an SSH target",
                           command.args.front(), fmt::join(names, ", ")));
}

Outcome SSHExecutor::run(std::stop_token stop, const Command& command) {
  if (command.args.empty()) return {Result{}, Error("empty command")};
  if (Error refused = refuseEnvironment(command)) return {Result{"", "", -1}, refused};
  std::string remote = remoteCommandLine(command.args);
  trace(remote);
  return runRemote(std::move(stop), remote, command);
}

void SSHExecutor::trace(const std::string& remoteCommandLine) const {
  traceOrNone(debug)->module("ssh-command", {
                                                {"host", config.host},
                                                {"user", config.user},
                                                {"port", config.port},
                                                {"private_key_file", config.privateKeyFile},
                                                {"ssh_executable", config.sshExecutable},
                                                {"ssh_args", config.sshArgs},
                                                {"common_args", config.commonArgs},
                                                {"extra_args", config.extraArgs},
                                                {"password", config.password},
                                                {"elevate", config.elevate},
                                                {"run_as_user", config.runAsUser},
                                                {"shared_connection", !config.controlPath.empty()},
                                                {"remote_command", remoteCommandLine},
                                            });
}

Outcome SSHExecutor::runRemote(std::stop_token stop, const std::string& remoteCommandLine,
                               const Command& command) const {
  Command started = client(remoteCommandLine);
  if (config.elevate && !config.elevatePassword.empty()) {
    return runAnsweringSudo(std::move(stop), started, config.elevatePassword,
                            command.standardInput);
  }
  std::shared_ptr<Executor> runner = local ? local : std::make_shared<LocalExecutor>();
  started.standardInput = command.standardInput;
  started.query = command.query;
  return runner->run(std::move(stop), started);
}

Command SSHExecutor::client(const std::string& remoteCommandLine) const {
  Command command{sshArgs(remoteCommandLine), "", {}, std::nullopt};
  if (!config.password.empty()) {
    // sshpass -e takes the password from its environment, so it never shows in a process list.
    command.args.insert(command.args.begin(), {"sshpass", "-e"});
    command.env.emplace("SSHPASS", config.password);
  }
  return command;
}

std::string SSHExecutor::remoteCommandLine(const std::vector<std::string>& args) const {
  std::string line = shellJoin(args);
  return config.elevate ? elevatedLine(line) : line;
}

std::string SSHExecutor::elevatedLine(const std::string& line) const {
  // /bin/sh parses the inner line back into the original arguments.
  std::string user = config.runAsUser.empty() ? "root" : config.runAsUser;
  if (config.elevatePassword.empty()) {
    // -n makes sudo fail instead of waiting for a password nobody can type.
    return "sudo -H -n -u " + shellQuote(user) + " -- /bin/sh -c " + shellQuote(line);
  }
  std::string passed(trimRight(sudoPassedLine(), "\n"));
  return "sudo -S -p " + shellQuote(sudoPromptToken()) + " -H -u " + shellQuote(user) +
         " -- /bin/sh -c " + shellQuote("printf '%s\\n' " + shellQuote(passed) + " >&2; " + line);
}

std::vector<std::string> SSHExecutor::sshArgs(const std::string& remoteCommandLine) const {
  std::vector<std::string> args = clientOptions();
  args.push_back(destination());
  args.push_back(remoteCommandLine);
  return args;
}

std::vector<std::string> SSHExecutor::controlArgs(std::string_view request) const {
  std::vector<std::string> args = clientOptions();
  args.push_back("-O");
  args.emplace_back(request);
  args.push_back(destination());
  return args;
}

std::vector<std::string> SSHExecutor::settingsArgs() const {
  std::vector<std::string> args = clientOptions();
  args.push_back("-G");
  args.push_back(destination());
  return args;
}

std::vector<std::string> SSHExecutor::clientOptions() const {
  std::vector<std::string> args;
  args.push_back(config.sshExecutable.empty() ? "ssh" : config.sshExecutable);
  args.push_back("-o");
  // BatchMode=yes makes the client fail rather than prompt when there is no password; sshpass
  // needs the prompt in order to answer it, hence no.
  args.push_back(config.password.empty() ? "BatchMode=yes" : "BatchMode=no");
  // The ssh client keeps the first value it gets for an option, so these stand before the
  // configured texts and an -o ControlPath in sshArgs does not override them.
  if (!config.controlPath.empty()) {
    // The first command opens the master and leaves it running in the background; the run closes
    // it itself, so the persist time only bounds how long a master outlives a run that was killed.
    args.insert(args.end(), {"-o", "ControlMaster=auto", "-o",
                             fmt::format("ControlPersist={}", kControlPersistSeconds), "-o",
                             "ControlPath=" + config.controlPath});
  }
  appendWords(args, config.sshArgs);
  appendWords(args, config.commonArgs);
  if (!config.port.empty()) {
    args.push_back("-p");
    args.push_back(config.port);
  }
  if (!config.privateKeyFile.empty()) {
    args.push_back("-i");
    args.push_back(config.privateKeyFile);
  }
  appendWords(args, config.extraArgs);
  return args;
}

std::string SSHExecutor::destination() const {
  return config.user.empty() ? config.host : config.user + "@" + config.host;
}

namespace detail {

// Walks the text once with two pieces of state, a pending backslash and the open quote. Quotes
// alone do not end a word, so -o 'A b'c gives the two words -o and A bc.
std::vector<std::string> splitCLIArgs(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool escaped = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size();) {
    // At least one byte is taken each round, so the loop advances even where utf8SequenceLength
    // gives 0.
    std::size_t length = std::max<std::size_t>(utf8SequenceLength(text, i), 1);
    std::string_view character = text.substr(i, length);
    i += length;
    // A multi-byte character becomes 0 here, matches no special character and is copied whole.
    char c = character.size() == 1 ? character.front() : 0;
    // Tested first, so an escaped quote, blank or backslash is plain text in every state.
    if (escaped) {
      word += character;
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (quote != 0) {
      // Only the quote character that opened the group closes it; the other kind is kept as text,
      // so "it's" gives it's.
      if (c == quote) {
        quote = 0;
      } else {
        word += character;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      // Runs of separators add no empty words, as word is empty after the exchange.
      if (!word.empty()) words.push_back(std::exchange(word, {}));
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      word += character;
    }
  }
  // The last word has no separator after it to push it, so it is added here.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace detail

}  // namespace qel::exec
