/*
 * Searches output text for registered secrets, as given and in Base64, and words the hits as
 * messages. SecretAudit::add computes the Base64 forms once with base64Cores and stores them
 * beside the secret. findings looks for the plain secret in the text as it stands and for the
 * Base64 forms in a copy without line breaks, then maps the position back through origin to name a
 * line. The quoted line passes through redacted before it enters a message, and check turns the
 * messages into test failures.
 */
#include "support/secret_audit.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "util/base64.h"

namespace qel::testing {
namespace {

constexpr std::size_t kShownLineLength = 300;

struct Occurrences {
  std::size_t count = 0;
  std::size_t first = std::string_view::npos;
};

// Overlapping matches count separately, because the search resumes one character on: "aa" is found
// twice in "aaa". With a count of 0, first stays npos.
Occurrences occurrences(std::string_view text, std::string_view part) {
  Occurrences found;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    if (found.count++ == 0) found.first = at;
  }
  return found;
}

// Encoded texts are often broken into lines (PEM, the base64 tool), so they are searched for with
// the line breaks taken out; origin maps each remaining character back to its place in the text.
struct Unbroken {
  std::string text;
  std::vector<std::size_t> origin;
};

// text and origin grow together, so text[i] came from position origin[i]: "ab", a line feed and
// "cd" give "abcd" with origins 0, 1, 3, 4.
Unbroken withoutLineBreaks(std::string_view text) {
  Unbroken unbroken;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\n' || text[at] == '\r') continue;
    unbroken.text += text[at];
    unbroken.origin.push_back(at);
  }
  return unbroken;
}

std::size_t lineNumber(std::string_view text, std::size_t at) {
  return static_cast<std::size_t>(
             std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) +
         1;
}

std::string lineAround(std::string_view text, std::size_t at) {
  std::size_t start = text.rfind('\n', at);
  start = start == std::string_view::npos ? 0 : start + 1;
  std::size_t end = text.find('\n', at);
  return std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
}

void replaceAll(std::string& text, std::string_view part, std::string_view replacement) {
  // Resumes after the inserted text, since a replacement that contains part would otherwise be
  // found again without end.
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + replacement.size())) {
    text.replace(at, part.size(), replacement);
  }
}

}  // namespace

std::vector<std::string> base64Cores(std::string_view secret) {
  std::vector<std::string> cores;
  for (std::size_t offset = 0; offset < 3; ++offset) {
    // The secret starts offset bytes into a group. Characters that carry bits of the bytes before
    // it, or of the bytes after it (or of the "=" fill when nothing follows), vary with them.
    std::string data(offset, '\0');
    data += secret;
    std::string encoded = encodeBase64(data);
    // Rounds up to the first character made of secret bits alone; end rounds down in the same way.
    // A 6-byte secret at offset 1 makes 7 bytes of data, so first = 13 / 6 = 2 and end = 56 / 6 =
    // 9, which keeps characters 2 to 8.
    std::size_t first = (8 * offset + 5) / 6;
    std::size_t end = 8 * data.size() / 6;
    cores.push_back(encoded.substr(first, end - first));
  }
  return cores;
}

void SecretAudit::add(std::string label, std::string secret) {
  if (secret.size() < kMinimumLength) {
    ADD_FAILURE() << fmt::format(
        "the {} has {} characters, too few to be audited: give it at least {}", label,
        secret.size(), kMinimumLength);
    return;
  }
  if (std::ranges::any_of(secrets_, [&](const Secret& known) { return known.text == secret; }))
    return;
  // Computed before the push_back, which moves secret away.
  std::vector<std::string> cores = base64Cores(secret);
  secrets_.push_back({std::move(label), std::move(secret), std::move(cores)});
}

std::vector<std::string> SecretAudit::findings(std::string_view where,
                                               std::string_view text) const {
  std::vector<std::string> messages;
  Unbroken unbroken = withoutLineBreaks(text);
  auto report = [&](const Secret& secret, std::string_view form, const Occurrences& found) {
    if (found.count == 0) return;
    messages.push_back(fmt::format(
        "the {} appears in {} {}, {} time(s), first on line {}: {}", secret.label, where, form,
        found.count, lineNumber(text, found.first), redacted(lineAround(text, found.first))));
  };
  for (const Secret& secret : secrets_) {
    report(secret, "as given", occurrences(text, secret.text));
    // The three cores count as one form: their hits are added up and the earliest place in text is
    // kept. npos is the largest value, so std::min takes the first hit over it.
    Occurrences encoded;
    for (const std::string& core : secret.base64) {
      Occurrences found = occurrences(unbroken.text, core);
      encoded.count += found.count;
      if (found.count > 0) encoded.first = std::min(encoded.first, unbroken.origin[found.first]);
    }
    report(secret, "in Base64", encoded);
  }
  return messages;
}

void SecretAudit::check(std::string_view where, std::string_view text) const {
  for (const std::string& message : findings(where, text)) ADD_FAILURE() << message;
}

std::string SecretAudit::redacted(std::string line) const {
  std::vector<std::pair<std::string_view, std::string>> replacements;
  for (const Secret& secret : secrets_) {
    std::string label = "<" + secret.label + ">";
    replacements.emplace_back(secret.text, label);
    for (const std::string& core : secret.base64) replacements.emplace_back(core, label);
  }
  // A longer form may contain a shorter one; it goes first, so that nothing of it is left.
  std::ranges::sort(replacements,
                    [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [form, label] : replacements) replaceAll(line, form, label);
  // Cut after the replacements: a secret cut in two would no longer match, and its head would stay
  // in the line.
  if (line.size() > kShownLineLength) line = line.substr(0, kShownLineLength) + "...";
  return line;
}

}  // namespace qel::testing
