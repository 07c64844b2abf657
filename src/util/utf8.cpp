/*
 * Checks, writes and measures UTF-8 text. utf8SequenceLength holds the decoding rules; validation
 * stops at its first 0, while the column functions step over such a byte as one column, so they
 * accept any bytes.
 */
#include "util/utf8.h"

#include <algorithm>

namespace qel {

std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  // Bytes 0x80 to 0xC1 get 0: continuation bytes, and leads that could only start overlong forms.
  // 0xF5 and above fall into the 3 case, so the next line has to reject them by value.
  std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead >= 0xF5 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  // At least two bytes are known to exist here, since ASCII has already returned.
  unsigned char second = byte(i + 1);
  if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
  if (lead == 0xED && second >= 0xA0) return 0;  // surrogate
  if (lead == 0xF0 && second < 0x90) return 0;  // overlong
  if (lead == 0xF4 && second >= 0x90) return 0;  // beyond U+10FFFF
  return length;
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void appendUtf8(std::string& text, char32_t codePoint) {
  auto put = [&](char32_t bits) { text += static_cast<char>(bits); };
  if (codePoint < 0x80) {
    put(codePoint);
  } else if (codePoint < 0x800) {
    // U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    put(0xC0 | (codePoint >> 6));
    put(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    put(0xE0 | (codePoint >> 12));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  } else {
    put(0xF0 | (codePoint >> 18));
    put(0x80 | ((codePoint >> 12) & 0x3F));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  }
}

namespace {

// Where the code point at i ends; an invalid byte stands for itself.
std::size_t nextCodePoint(std::string_view text, std::size_t i) {
  // Without the minimum of 1, an invalid byte would keep the callers' loops in place forever.
  return i + std::max<std::size_t>(utf8SequenceLength(text, i), 1);
}

}  // namespace

std::size_t utf8Columns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size(); i = nextCodePoint(text, i)) ++columns;
  return columns;
}

std::string_view utf8Prefix(std::string_view text, std::size_t columns) {
  std::size_t end = 0;
  for (std::size_t taken = 0; end < text.size() && taken < columns; ++taken) {
    end = nextCodePoint(text, end);
  }
  return text.substr(0, end);
}

}  // namespace qel
