#pragma once

// The secrets a test configured, and a check that none of them shows in what the program printed:
// its report, its trace, its error messages. A secret counts as shown when its text appears as
// given, or when its Base64 encoding appears, alone or inside a longer encoded text (a basic
// authentication header, a marked deployment value), also when that text is broken into lines.
//
// Typical use:
//   testing::SecretAudit audit;
//   audit.add("SSH password", password);
//   ... run the program ...
//   audit.check("standard output", out);
//   audit.check("standard error", err);

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qel::testing {

class SecretAudit {
 public:
  // Shorter secrets are refused (the running test fails): their texts turn up in any output.
  static constexpr std::size_t kMinimumLength = 6;

  // label names the secret in failure messages, which never show the secret itself. Adding a
  // secret again, under any label, changes nothing.
  void add(std::string label, std::string secret);

  // One message per secret that text shows, and per form it shows it in: the label, where (the
  // name of the output), the form, how often, and the first line that shows it, with every secret
  // in that line replaced by its label.
  std::vector<std::string> findings(std::string_view where, std::string_view text) const;

  // Fails the running test once for each of the findings.
  void check(std::string_view where, std::string_view text) const;

 private:
  struct Secret {
    std::string label;
    std::string text;
    std::vector<std::string> base64;
  };

  std::string redacted(std::string line) const;

  std::vector<Secret> secrets_;
};

// The parts of the Base64 encoding of secret that do not depend on the bytes around it in a longer
// encoded text: one for each of the three places where it can start within a group of three bytes.
std::vector<std::string> base64Cores(std::string_view secret);

}  // namespace qel::testing
