/*
 * Keeps a table of options, each tied to a caller's variable of one kind, then walks the arguments
 * once and writes the converted values through those pointers. Options have to be registered
 * before parse runs, since it looks names up in the same table that the usage text is printed
 * from. Values are stored as they are met, so an error further on leaves the earlier ones written.
 * The leftover arguments are recorded just when parsing succeeds.
 */
#include "cli/options.h"

#include <optional>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "util/duration.h"
#include "util/format.h"

namespace qel::cli {

const Error kHelpRequested("flag: help requested");

namespace {

std::optional<bool> parseBool(const std::string& text) {
  for (const char* yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == yes) return true;
  }
  for (const char* no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

}  // namespace

void OptionSet::text(const std::string& name, std::string* value, const std::string& help) {
  options_[name] = Option{.help = help, .text = value};
}

void OptionSet::flag(const std::string& name, bool* value, const std::string& help) {
  options_[name] = Option{.help = help, .flag = value};
}

void OptionSet::duration(const std::string& name, std::chrono::milliseconds* value,
                         const std::string& help) {
  options_[name] = Option{.help = help, .duration = value};
}

Error OptionSet::parse(const std::vector<std::string>& arguments) {
  std::size_t next = 0;
  while (next < arguments.size()) {
    const std::string& argument = arguments[next];
    if (argument.size() < 2 || argument[0] != '-') break;
    std::size_t dashes = argument[1] == '-' ? 2 : 1;
    // Tested before the name is cut out: the name would be empty here and be refused as bad
    // syntax.
    if (argument == "--") {
      ++next;
      break;
    }
    std::string name = argument.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failure("bad flag syntax: " + argument);
    }
    ++next;

    std::optional<std::string> value;
    // The first "=" splits, so -a=b=c gives a the value "b=c", while -a= gives an empty value that
    // still counts as given.
    if (std::size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    auto found = options_.find(name);
    if (found == options_.end()) {
      if (name == "help" || name == "h") {
        printUsage();
        return kHelpRequested;
      }
      return failure("flag provided but not defined: -" + name);
    }

    const Option& option = found->second;
    if (option.flag != nullptr) {
      // A switch does not look at the next argument: in "-v false" it is turned on, and "false"
      // ends the options.
      std::optional<bool> on = value ? parseBool(*value) : true;
      if (!on) {
        return failure(
            fmt::format("invalid boolean value {} for -{}: parse error", quote(*value), name));
      }
      *option.flag = *on;
      continue;
    }
    if (!value) {
      // The next argument is taken as it stands, even when it starts with a dash.
      if (next == arguments.size()) return failure("flag needs an argument: -" + name);
      value = arguments[next++];
    }
    if (option.duration != nullptr) {
      Expected<std::chrono::milliseconds> duration = parseDuration(*value);
      if (!duration) {
        return failure(fmt::format("invalid value {} for -{}: {}", quote(*value), name,
                                   duration.error().message()));
      }
      *option.duration = *duration;
      continue;
    }
    *option.text = *value;
  }
  rest_.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
  return {};
}

void OptionSet::printUsage() const {
  fmt::print(*err_, "Usage of {}:\n", program_);
  // The map is sorted by key, so options print in name order, not in order of registration.
  for (const auto& [name, option] : options_) {
    std::string_view kind = option.text != nullptr       ? " string"
                            : option.duration != nullptr ? " duration"
                                                         : "";
    fmt::print(*err_, "  -{}{}\n    \t{}\n", name, kind, option.help);
  }
}

Error OptionSet::failure(std::string message) const {
  fmt::print(*err_, "{}\n", message);
  printUsage();
  return Error(std::move(message));
}

}  // namespace qel::cli
