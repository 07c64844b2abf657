/*
 * Splits the input into arguments, parses them with the options declared in parse, and checks that
 * a refusal prints something and an acceptance nothing. The accepted settings are then written out
 * as a new argument list and parsed by the same function, and both results must agree. This ties
 * the parser to itself, without a second model of the syntax.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "fuzz_check.h"

using namespace qel;

namespace {

// The program's own options.
struct Parsed {
  std::string deployment;
  bool dryRun = false;
  bool debug = false;
  bool version = false;
  std::vector<std::string> rest;
  Error error;
  std::string messages;

  // Leaves out error and messages, which the caller checks on its own.
  bool sameOptions(const Parsed& other) const {
    return deployment == other.deployment && dryRun == other.dryRun && debug == other.debug &&
           version == other.version && rest == other.rest;
  }
};

// The option set gets pointers to the fields of parsed and fills them during options.parse, so
// rest and messages are copied out only after that call. Options that are not given keep their
// defaults.
Parsed parse(const std::vector<std::string>& arguments) {
  Parsed parsed;
  std::ostringstream messages;
  cli::OptionSet options("qel-installer", messages);
  options.text("deployment", &parsed.deployment, "path to deployment configuration");
  options.flag("dry-run", &parsed.dryRun, "print planned actions without applying changes");
  options.flag("debug", &parsed.debug, "print detailed execution diagnostics");
  options.flag("version", &parsed.version, "print version and exit");
  parsed.error = options.parse(arguments);
  parsed.rest = options.rest();
  parsed.messages = messages.str();
  return parsed;
}

std::string flagText(bool on) { return on ? "true" : "false"; }

}  // namespace

// The input is the argument list, arguments separated by NUL bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments;
  // Runs while start <= size, so that empty input gives one empty argument and "a" followed by a
  // NUL gives "a" and "". When no NUL is left, min turns npos into the end of the text.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = std::min(text.find('\0', start), text.size());
    arguments.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }

  const Parsed parsed = parse(arguments);
  if (parsed.error) {
    fuzz::require(!parsed.messages.empty(), "a refused command line prints the usage");
    return 0;
  }
  fuzz::require(parsed.messages.empty(), "an accepted command line prints nothing");
  // The size is compared first, because std::equal would otherwise read past the front of
  // arguments. Going backwards lines up the ends: {"-debug", "x"} may leave {"x"}.
  fuzz::require(parsed.rest.size() <= arguments.size() &&
                    std::equal(parsed.rest.rbegin(), parsed.rest.rend(), arguments.rbegin()),
                "what is left is the end of the arguments");

  // The same settings written in the long form read back the same.
  std::vector<std::string> canonical = {"--deployment=" + parsed.deployment,
                                        "--dry-run=" + flagText(parsed.dryRun),
                                        "-debug=" + flagText(parsed.debug),
                                        "-version=" + flagText(parsed.version), "--"};
  // The rest follows "--", so that an argument such as "-x" in it is not read as an option the
  // second time.
  canonical.insert(canonical.end(), parsed.rest.begin(), parsed.rest.end());
  const Parsed again = parse(canonical);
  fuzz::require(!again.error && again.sameOptions(parsed), "options written out read back");
  return 0;
}
