/*
 * Feeds the input to parseCurlResponse: the lowest bit of the first byte says whether the body is
 * wanted, and the rest is the output to parse. An error must carry a message, and a success must
 * agree with that flag.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "modules/uri_module.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no flag to read, and size - 1 would wrap around.
  if (size == 0) return 0;
  const bool returnContent = (data[0] & 1) != 0;
  std::string_view output(reinterpret_cast<const char*>(data + 1), size - 1);
  Expected<modules::URIResult> result = modules::detail::parseCurlResponse(output, returnContent);
  if (!result) {
    fuzz::require(!result.error().message().empty(), "a rejected response says why");
    return 0;
  }
  if (returnContent) {
    fuzz::require(output.ends_with(result->content), "the body is the end of the output");
  } else {
    fuzz::require(result->content.empty(), "the body is kept only when asked for");
  }
  return 0;
}
