/*
 * Checks the three steps between a host key as text and the verdict on it: its fingerprint, the
 * parsing of known_hosts lines, and the state of each offered key given the known ones. The
 * fingerprint is compared with what ssh-keygen prints for freshly made keys, so that test needs
 * the program installed. The parsing and the states are checked on short made-up blobs, which are
 * compared as text.
 */
#include "run/host_keys/host_key.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/local_executor.h"
#include "support/temp_dir.h"
#include "util/strings.h"

namespace qel::run {
namespace {

// Takes the first two words of a .pub line, the type and the blob. A line with fewer words makes
// at() throw.
HostKey keyOf(const std::string& publicKeyLine) {
  std::vector<std::string> words = split(trimSpace(publicKeyLine), ' ');
  return {.type = words.at(0), .blob = words.at(1)};
}

TEST(HostKeyTest, FingerprintIsTheOneSshKeygenShows) {
  testing::TempDir dir;
  for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
    std::string file = dir / type;
    exec::LocalExecutor local;
    ASSERT_EQ(local.run({}, exec::cmd("ssh-keygen", "-q", "-t", type, "-N", "", "-f", file))
                  .result.exitCode,
              0);
    exec::Outcome listed = local.run({}, exec::cmd("ssh-keygen", "-l", "-f", file + ".pub"));
    // ssh-keygen -l prints the key's length first and the fingerprint second, hence words[1]
    // below.
    std::vector<std::string> words = split(listed.result.standardOutput, ' ');
    ASSERT_GE(words.size(), 2U);
    EXPECT_EQ(fingerprintOf(keyOf(dir.read(std::string(type) + ".pub"))), words[1]) << type;
  }
}

TEST(HostKeyTest, KeyLinesLeaveOutCommentsAndCertificateAuthorities) {
  std::vector<HostKey> keys = parseKeyLines(
      "# Host [h]:2222 found: line 1\n"
      "[h]:2222 ssh-ed25519 AAAA1\n"
      "|1|c2FsdA==|aGFzaA== ecdsa-sha2-nistp256 AAAA2 a comment\n"
      "@cert-authority *.example ssh-ed25519 AAAA3\n"
      "@revoked * ssh-rsa AAAA4\n"
      "\n"
      "short line\n");
  // Three of the seven lines are keys. The comment, the certificate authority, the empty line and
  // the line of two words give none, while the revoked key stays in the list with its mark.
  ASSERT_EQ(keys.size(), 3U);
  EXPECT_EQ(keys[0].type, "ssh-ed25519");
  EXPECT_EQ(keys[0].blob, "AAAA1");
  EXPECT_EQ(keys[1].type, "ecdsa-sha2-nistp256");
  EXPECT_FALSE(keys[1].revoked);
  EXPECT_EQ(keys[2].blob, "AAAA4");
  EXPECT_TRUE(keys[2].revoked);
}

// The states depend on the whole offer: a key of a type not on record is new, but merely unused
// once another offered key is known. A different key on record for the same type makes it changed.
// A revoked entry has the same effect even if the same key is also listed as good, and it does not
// count as known for the other key.
TEST(HostKeyTest, StatesOfTheOfferedKeys) {
  const HostKey ed{.type = "ssh-ed25519", .blob = "AAAA1"};
  const HostKey ecdsa{.type = "ecdsa-sha2-nistp256", .blob = "AAAA2"};
  const HostKey otherEd{.type = "ssh-ed25519", .blob = "AAAA9"};
  const HostKey revokedEd{.type = "ssh-ed25519", .blob = "AAAA1", .revoked = true};
  struct Case {
    const char* what;
    std::vector<HostKey> known;
    std::vector<KeyState> states;
  } cases[] = {
      {"nothing known", {}, {KeyState::kNew, KeyState::kNew}},
      {"both known", {ecdsa, ed}, {KeyState::kKnown, KeyState::kKnown}},
      {"one known: the other is not needed", {ed}, {KeyState::kKnown, KeyState::kUnused}},
      {"another key of the type", {otherEd}, {KeyState::kChanged, KeyState::kNew}},
      {"changed beside a known one", {otherEd, ecdsa}, {KeyState::kChanged, KeyState::kKnown}},
      {"revoked", {revokedEd, ed}, {KeyState::kChanged, KeyState::kNew}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statesOf({ed, ecdsa}, c.known), c.states) << c.what;
  }
}

}  // namespace
}  // namespace qel::run
