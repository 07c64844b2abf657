#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "exec/ssh_executor.h"
#include "fuzz_check.h"

using namespace qel;

namespace {

// A word written so that the splitter must give it back: in double quotes, with a backslash before
// every backslash and double quote.
std::string quoted(const std::string& word) {
  std::string text = "\"";
  for (char c : word) {
    if (c == '\\' || c == '"') text += '\\';
    text += c;
  }
  return text + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words = exec::detail::splitCLIArgs(text);
  std::size_t bytes = 0;
  std::string rewritten;
  for (const std::string& word : words) {
    fuzz::require(!word.empty(), "no empty words");
    bytes += word.size();
    rewritten += quoted(word) + " ";
  }
  fuzz::require(bytes <= text.size(), "words only hold bytes of the text");
  fuzz::require(exec::detail::splitCLIArgs(rewritten) == words,
                "quoted words split back into themselves");
  return 0;
}
