// The secret audit against texts made by a real Base64 encoder (coreutils base64, which breaks its
// output into lines of 76 characters): a secret is found wherever it starts in the encoded data,
// a near miss is not, and no message shows the secret.

#include "support/error_matchers.h"
#include "support/secret_audit.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "exec/local_executor.h"

namespace qel::testing {
namespace {

// Twenty bytes with quotes and shell characters; the near misses below depend on its first and
// last letters.
const std::string kSecret = R"(Zq7-audit'"$(x)`y`;z)";

// The data goes in on standard input, so no shell or argument list can alter it. The result keeps
// the tool's line breaks, the final one included.
std::string base64Tool(const std::string& data) {
  exec::Command command{{"base64"}, "", {}, data};
  exec::Outcome outcome = exec::LocalExecutor().run({}, command);
  EXPECT_THAT(outcome.error, Succeeded());
  EXPECT_EQ(outcome.result.exitCode, 0) << outcome.result.standardError;
  return outcome.result.standardOutput;
}

// Base64 packs three bytes into four characters, so a secret's encoding depends on where it
// starts; hence the loop over several cores.
void expectNoSecretIn(const std::vector<std::string>& messages) {
  for (const std::string& message : messages) {
    EXPECT_EQ(message.find(kSecret), std::string::npos) << "a message shows the secret";
    for (const std::string& core : base64Cores(kSecret)) {
      EXPECT_EQ(message.find(core), std::string::npos) << "a message shows the secret in Base64";
    }
  }
}

// The prefixes put the secret at every offset modulo three: 0 bytes give 0, "u" gives 1 and the
// 8-byte marker gives 2. In the last case a 76-character line holds 57 bytes, so after 50 dots the
// break falls behind the secret's seventh byte.
TEST(SecretAuditTest, FindsTheSecretInBase64WhereverItStarts) {
  SecretAudit audit;
  audit.add("admin password", kSecret);
  const struct {
    std::string what;
    std::string data;
  } cases[] = {
      {"alone", kSecret},
      {"after one byte", "u" + kSecret + "\n"},
      {"after a user name", "admin:" + kSecret},
      {"after the value marker", "[BASE64]" + kSecret},
      {"across a line break", std::string(50, '.') + kSecret + std::string(40, '.')},
  };
  for (const auto& c : cases) {
    std::string output = "before\n" + base64Tool(c.data) + "after\n";
    std::vector<std::string> messages = audit.findings("the trace", output);
    // Fatal, because the next check reads the first message.
    ASSERT_EQ(messages.size(), 1u) << c.what;
    EXPECT_TRUE(
        messages[0].starts_with("the admin password appears in the trace in Base64, 1 time(s), "
                                "first on line 2"))
        << c.what << ": " << messages[0];
    expectNoSecretIn(messages);
  }
}

// Each variant differs in one end byte, where the encoding mixes the secret with its neighbours.
// The three prefixes, of 0, 1 and 2 bytes, move that byte through each position in a group.
TEST(SecretAuditTest, NearMissesAreNotFindings) {
  SecretAudit audit;
  audit.add("admin password", kSecret);
  std::string firstChanged = kSecret;
  firstChanged.front() = 'Y';
  std::string lastChanged = kSecret;
  lastChanged.back() = 'Z';
  for (const std::string& other : {firstChanged, lastChanged}) {
    for (const char* prefix : {"", "u", "ad"}) {
      std::string output = other + "\n" + base64Tool(std::string(prefix) + other);
      EXPECT_EQ(audit.findings("standard output", output), std::vector<std::string>{}) << output;
    }
  }
}

// One line holds the admin password in both forms and the SSH password once, which makes three
// findings: secrets in the order added, the plain form before Base64.
TEST(SecretAuditTest, MessagesNameTheLineWithEverySecretReplaced) {
  SecretAudit audit;
  audit.add("admin password", kSecret);
  audit.add("SSH password", "ssh-secret-1");
  std::string output =
      "ok\nok\nlogin " + kSecret + " with ssh-secret-1 and " + base64Tool("admin:" + kSecret);
  std::vector<std::string> messages = audit.findings("standard error", output);
  ASSERT_EQ(messages.size(), 3u);
  // "admin:" fills two groups of three bytes exactly, so its encoding stays in front.
  EXPECT_TRUE(messages[0].starts_with(
      "the admin password appears in standard error as given, 1 time(s), first on line 3: "
      "login <admin password> with <SSH password> and " +
      base64Tool("admin:").substr(0, 8) + "<admin password>"))
      << messages[0];
  EXPECT_TRUE(messages[1].starts_with("the admin password appears in standard error in Base64"));
  EXPECT_TRUE(messages[2].starts_with("the SSH password appears in standard error as given"));
  expectNoSecretIn(messages);
}

// The refusal is itself a test failure, which the macro expects and absorbs. The empty findings
// show that the refused secret is not searched for afterwards.
TEST(SecretAuditTest, RefusesSecretsTooShortToAudit) {
  SecretAudit audit;
  EXPECT_NONFATAL_FAILURE(audit.add("PIN", "12345"), "the PIN has 5 characters, too few");
  EXPECT_EQ(audit.findings("standard output", "12345"), std::vector<std::string>{});
}

}  // namespace
}  // namespace qel::testing
