/*
 * Parses the input as os-release text; a rejection passes unchecked, while an accepted text must
 * yield an ID entry that is not empty.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "platform/os_release.h"

using namespace qel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Expected<platform::OSReleaseValues> values = platform::parseOSReleaseContent(text);
  if (values) {
    auto id = values->find("ID");
    fuzz::require(id != values->end() && !id->second.empty(), "an accepted file has an ID");
  }
  return 0;
}
