#pragma once

// What the fake target's programs have in common: the forms of their answers and of the options
// and input lines they read. Shared by the files of FakeTarget, one per kind of program.

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "exec/command.h"

namespace qel::testing::fake_target {

exec::Outcome answered(std::string standardOutput, std::string standardError = "",
                       int exitCode = 0);

// What the local runner reports for a program that is not there.
exec::Outcome notFound(const std::string& program);

// The word after name, or the empty text.
std::string option(const std::vector<std::string>& words, std::string_view name);

// The next line of a program's standard input, without its line feed.
std::string nextLine(std::istream& input);

}  // namespace qel::testing::fake_target
