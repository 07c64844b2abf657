/*
 * Parses the input as a deployment configuration and, once it is accepted, follows each deployment
 * to its targets and their variables, so that what validation lets through is also put to use.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/deployment.h"
#include "fuzz_check.h"
#include "util/format.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Expected<config::Config> parsed = config::parse(text);
  if (!parsed) {
    fuzz::require(!parsed.error().message().empty(), "a rejected file says why");
    return 0;
  }
  for (const config::Deployment& deployment : parsed->deployments) {
    Expected<std::vector<config::Target>> targets = parsed->targetsFor(deployment.targets);
    fuzz::require(targets.has_value(), "a validated deployment names only known targets");
    for (const config::Target& target : *targets) {
      // The formatted text is dropped; the call is there to run the formatter on whatever values
      // the parser can produce.
      for (const auto& [key, value] : target.vars.entries()) formatValue(value);
    }
  }
  return 0;
}
