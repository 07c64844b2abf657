#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/decode_vars.h"
#include "fuzz_check.h"
#include "util/base64.h"

using namespace qel;

namespace {

std::string encode(std::string_view bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      bits = bits << 8 | (k < count ? static_cast<std::uint8_t>(bytes[i + k]) : 0U);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      text += k <= count ? kAlphabet[bits >> (18 - 6 * k) & 0x3F] : '=';
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> decoded = decodeBase64(text);
  if (decoded) fuzz::require(decoded->size() <= text.size() / 4 * 3, "three bytes per group");
  fuzz::require(decodeBase64(encode(text)) == std::string(text), "encoded bytes decode back");

  config::Vars vars;
  vars.set("plain", std::string(text));
  vars.set("marked", encode(std::string(config::kBase64Marker) + std::string(text)));
  config::decodeVars(vars);
  fuzz::require(vars.string("marked") == text, "a marked value decodes to its bytes");
  if (!decoded || !decoded->starts_with(config::kBase64Marker)) {
    fuzz::require(vars.string("plain") == text, "an unmarked value stays as written");
  }
  return 0;
}
