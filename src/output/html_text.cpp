/*
 * Makes text fit to stand inside a page: htmlEscaped for element content and quoted attributes,
 * scriptData for dumped JSON in a script element, where entities are not decoded and htmlEscaped
 * would corrupt the strings.
 */
#include "output/html_text.h"

#include "util/utf8.h"

namespace qel::output {

std::string htmlEscaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceLength(text, at);
    if (length == 0) {
      // A byte that starts no valid UTF-8 sequence is replaced alone, and reading goes on at the
      // next byte.
      escaped += "\uFFFD";
      ++at;
      continue;
    }
    if (length > 1) {
      escaped.append(text.substr(at, length));
      at += length;
      continue;
    }
    const char c = text[at++];
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
          escaped += "\uFFFD";
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

std::string scriptData(std::string_view json) {
  std::string data;
  data.reserve(json.size());
  for (std::size_t at = 0; at < json.size(); ++at) {
    const char c = json[at];
    // In JSON these characters occur only inside strings, where the escaped form reads back as the
    // same character.
    if (c == '<') {
      data += "\\u003c";
    } else if (c == '>') {
      data += "\\u003e";
    } else if (c == '&') {
      data += "\\u0026";
    } else if (json.substr(at, 3) == "\u2028") {
      data += "\\u2028";
      // With the loop's own step this passes all three UTF-8 bytes.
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
