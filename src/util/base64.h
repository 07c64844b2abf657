#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qel {

// Decodes standard Base64 (alphabet A-Z a-z 0-9 + /) with the "=" fill that the length requires.
// Carriage returns and line feeds are skipped; any other character outside the alphabet, missing or
// misplaced fill, or a length that is not a whole number of groups makes the text invalid.
std::optional<std::string> decodeBase64(std::string_view text);

// Encodes bytes as standard Base64 with "=" fill and no line breaks.
std::string encodeBase64(std::string_view bytes);

}  // namespace qel
