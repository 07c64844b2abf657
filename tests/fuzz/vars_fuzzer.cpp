/*
 * Parses the input as a variables file, reads every accepted entry both as a string and as a
 * boolean whatever its type, then checks that decoding keeps the number of entries.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/decode_vars.h"
#include "config/vars_file.h"
#include "fuzz_check.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Expected<config::Vars> vars = config::detail::parseVars(text);
  if (!vars) {
    fuzz::require(!vars.error().message().empty(), "a rejected file says why");
    return 0;
  }
  for (const auto& [key, value] : vars->entries()) {
    vars->string(key);
    vars->boolean(key);
  }
  // Decoding works on a clone, so that vars still has the count to compare with.
  config::Vars decoded = vars->clone();
  config::decodeVars(decoded);
  fuzz::require(decoded.entries().size() == vars->entries().size(), "decoding keeps every key");
  return 0;
}
