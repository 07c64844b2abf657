/*
 * Feeds arbitrary bytes to the base64 decoder, round-trips them through the encoder, and then
 * stores them as a plain and a marked variable to check which of the two decodeVars changes.
 */
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/decode_vars.h"
#include "fuzz_check.h"
#include "util/base64.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> decoded = decodeBase64(text);
  if (decoded) fuzz::require(decoded->size() <= text.size() / 4 * 3, "three bytes per group");
  fuzz::require(decodeBase64(encodeBase64(text)) == std::string(text),
                "encoded bytes decode back");

  config::Vars vars;
  vars.set("plain", std::string(text));
  vars.set("marked", encodeBase64(std::string(config::kBase64Marker) + std::string(text)));
  config::decodeVars(vars);
  fuzz::require(vars.string("marked") == text, "a marked value decodes to its bytes");
  // Input that is itself base64 of text starting with the marker counts as marked, so it is
  // exempt.
  if (!decoded || !decoded->starts_with(config::kBase64Marker)) {
    fuzz::require(vars.string("plain") == text, "an unmarked value stays as written");
  }
  return 0;
}
