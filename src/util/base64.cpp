#include "util/base64.h"

#include <algorithm>
#include <cstdint>

namespace qel {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  std::string symbols;
  symbols.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') symbols += c;
  }
  // From here on each group can read four symbols without a bounds test. Empty input passes and
  // decodes to an empty string, not to nullopt.
  if (symbols.size() % 4 != 0) return std::nullopt;

  std::string decoded;
  decoded.reserve(symbols.size() / 4 * 3);
  for (std::size_t group = 0; group < symbols.size(); group += 4) {
    bool last = group + 4 == symbols.size();
    std::uint32_t bits = 0;
    int fill = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = symbols[group + k];
      if (c == '=') {
        // Fill may only stand in the last one or two places of the final group.
        if (!last || k < 2) return std::nullopt;
        ++fill;
        bits <<= 6;
        continue;
      }
      int value = sextet(c);
      // A symbol after fill is refused too, so "QQ=A" is invalid.
      if (value < 0 || fill > 0) return std::nullopt;
      bits = bits << 6 | static_cast<std::uint32_t>(value);
    }
    // Each fill drops one byte from the end: "QQ==" gives the bits 0x410000 and the single byte
    // "A".
    decoded += static_cast<char>(bits >> 16 & 0xFF);
    if (fill < 2) decoded += static_cast<char>(bits >> 8 & 0xFF);
    if (fill < 1) decoded += static_cast<char>(bits & 0xFF);
  }
  return decoded;
}

std::string encodeBase64(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t group = 0; group < bytes.size(); group += 3) {
    std::size_t count = std::min<std::size_t>(3, bytes.size() - group);
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Without the cast a byte from 0x80 up could be sign-extended and overwrite the bits already
      // gathered.
      bits = bits << 8 | (k < count ? static_cast<std::uint8_t>(bytes[group + k]) : 0U);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of count bytes fills count + 1 symbols, so a single byte ends in "==".
      text += k <= count ? kAlphabet[bits >> (18 - 6 * k) & 0x3F] : '=';
    }
  }
  return text;
}

}  // namespace qel
