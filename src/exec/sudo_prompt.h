#pragma once

#include <string>
#include <string_view>

namespace qel::exec {

// The prompt that "sudo -S -p" shows when it wants the password: a text unique to the run, which
// no output of a command on a target can pass for.
const std::string& sudoPromptToken();

// The line that a command elevated with a password prints on its standard error first, once sudo
// let it run; sudo's prompt, when it comes, comes before it.
const std::string& sudoPassedLine();

// Watches a standard error stream for sudo's prompts and the passed line.
class SudoPromptWatch {
 public:
  void add(std::string_view bytes) { errors_ += bytes; }
  // How many times sudo asked for the password so far; a second time means it refused the first.
  int prompts() const;
  bool passed() const;
  // What the stream said, without the prompts and the passed line: sudo's own words.
  std::string text() const;

 private:
  std::string errors_;
};

// The text of a command that sudo refused the password to, after sudo's own words.
inline constexpr std::string_view kPasswordRefused =
    "sudo: qeli_elevate_password was refused; it is not tried again";

}  // namespace qel::exec
