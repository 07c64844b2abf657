#pragma once

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "util/error.h"

namespace qel::cli {

// The error of -h, -help and --help when no option of that name is defined.
extern const Error kHelpRequested;

// Options written with one or two dashes: text and duration options take the next argument or a
// value after "=", switches their bare name or "=" and a boolean. Parsing stops at the first
// argument that is not an option, at a lone "-", or after "--".
class OptionSet {
 public:
  OptionSet(std::string program, std::ostream& err) : program_(std::move(program)), err_(&err) {}

  // The option writes into value, which must outlive the parse.
  void text(const std::string& name, std::string* value, const std::string& help);
  void flag(const std::string& name, bool* value, const std::string& help);
  // A duration as Go writes them ("90s", "1m30s"); value keeps its default when not given.
  void duration(const std::string& name, std::chrono::milliseconds* value, const std::string& help);

  // On failure the message and the usage text have been written to the error stream (the usage
  // text alone for a help request).
  Error parse(const std::vector<std::string>& arguments);
  // What is left after the options.
  const std::vector<std::string>& rest() const { return rest_; }

  void printUsage() const;

 private:
  struct Option {
    std::string help;
    std::string* text = nullptr;
    bool* flag = nullptr;
    std::chrono::milliseconds* duration = nullptr;
  };

  Error failure(std::string message) const;

  std::string program_;
  std::ostream* err_;
  std::map<std::string, Option> options_;
  std::vector<std::string> rest_;
};

}  // namespace qel::cli
