/*
 * Makes text fit to stand inside HTML, XML or a script element. The HTML and XML forms share
 * escapedWith, which walks the text by UTF-8 sequence and asks a callback about single-byte
 * characters only; they differ in how they treat control characters and the apostrophe. scriptData
 * instead expects finished JSON and swaps characters for JSON escapes, leaving all else untouched.
 */
#include "output/markup_text.h"

#include "util/utf8.h"

namespace qel::output {

namespace {

// text with each ASCII character that replacement(c) gives a text for replaced by it, and bytes
// that are not UTF-8 by U+FFFD; every other character as it stands.
template <typename Replacement>
std::string escapedWith(std::string_view text, Replacement replacement) {
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceLength(text, at);
    if (length == 0) {
      escaped += "\uFFFD";
      ++at;
      continue;
    }
    if (length == 1) {
      const std::string_view replaced = replacement(text[at]);
      // An empty answer means "keep the character", so a callback can replace a character but not
      // delete it.
      if (!replaced.empty()) {
        escaped += replaced;
      } else {
        escaped += text[at];
      }
    } else {
      escaped.append(text.substr(at, length));
    }
    at += length;
  }
  return escaped;
}

// The references of the characters that end markup, both forms share.
std::string_view markupReference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    default:
      return {};
  }
}

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

}  // namespace

std::string htmlEscaped(std::string_view text) {
  return escapedWith(text, [](char c) -> std::string_view {
    if (c == '\'') return "&#39;";
    // Must come before the isControl test, which would match both characters and replace them.
    if (c == '\n' || c == '\t') return {};
    if (isControl(c)) return "\uFFFD";
    return markupReference(c);
  });
}

std::string xmlEscaped(std::string_view text) {
  return escapedWith(text, [](char c) -> std::string_view {
    if (c == '\n') return "&#10;";
    if (c == '\t') return "&#9;";
    if (c == '\r') return "&#13;";
    // Line feed, tab and carriage return have been answered above, so this catches only the
    // remaining control characters.
    if (static_cast<unsigned char>(c) < 0x20) return "\uFFFD";
    return markupReference(c);
  });
}

std::string scriptData(std::string_view json) {
  std::string data;
  data.reserve(json.size());
  for (std::size_t at = 0; at < json.size(); ++at) {
    const char c = json[at];
    if (c == '<') {
      data += "\\u003c";
    } else if (c == '>') {
      data += "\\u003e";
    } else if (c == '&') {
      data += "\\u0026";
    } else if (json.substr(at, 3) == "\u2028") {
      data += "\\u2028";
      // The character takes three bytes in UTF-8: two are skipped here and the third by the loop's
      // own increment.
      at += 2;
    } else if (json.substr(at, 3) == "\u2029") {
      data += "\\u2029";
      at += 2;
    } else {
      data += c;
    }
  }
  return data;
}

}  // namespace qel::output
