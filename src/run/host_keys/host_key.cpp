/*
 * Parses host keys from text, makes their fingerprints and judges the keys a host offers against
 * the known ones. statesOf first classes each key by itself through stateOf, then adjusts the new
 * ones in view of all the keys the host offers.
 */
#include "run/host_keys/host_key.h"

#include <algorithm>
#include <optional>

#include "util/base64.h"
#include "util/sha256.h"
#include "util/strings.h"

namespace qel::run {

namespace {

KeyState stateOf(const HostKey& offered, const std::vector<HostKey>& known) {
  auto same = [&](const HostKey& key) { return key.sameKey(offered); };
  // Comes first, so that a key listed both plainly and as revoked counts as changed.
  if (std::ranges::any_of(known, [&](const HostKey& key) { return same(key) && key.revoked; })) {
    return KeyState::kChanged;
  }
  if (std::ranges::any_of(known, same)) return KeyState::kKnown;
  // Revoked keys are left out: when the only known key of a type is revoked, a different key of
  // that type is new, not changed.
  bool typeKnown = std::ranges::any_of(
      known, [&](const HostKey& key) { return !key.revoked && key.type == offered.type; });
  return typeKnown ? KeyState::kChanged : KeyState::kNew;
}

}  // namespace

std::vector<HostKey> parseKeyLines(std::string_view text) {
  std::vector<HostKey> keys;
  for (const std::string& line : split(text, '\n')) {
    std::vector<std::string> fields;
    for (const std::string& field : split(trimSpace(line), ' ')) {
      if (!field.empty()) fields.push_back(field);
    }
    if (fields.empty() || fields.front().starts_with('#')) continue;
    bool revoked = false;
    if (fields.front().starts_with('@')) {
      if (fields.front() != "@revoked") continue;
      revoked = true;
      // With the marker gone, the fields line up as name, type and key as on other lines.
      fields.erase(fields.begin());
    }
    if (fields.size() < 3) continue;
    keys.push_back({.type = fields[1], .blob = fields[2], .revoked = revoked});
  }
  return keys;
}

std::string fingerprintOf(const HostKey& key) {
  std::optional<std::string> bytes = decodeBase64(key.blob);
  if (!bytes) return key.blob;
  std::string digest = encodeBase64(sha256Digest(*bytes));
  // A 32-byte digest takes 44 Base64 characters, the last one "=", so 43 remain.
  return "SHA256:" + std::string(trimRight(digest, "="));
}

std::vector<KeyState> statesOf(const std::vector<HostKey>& offered,
                               const std::vector<HostKey>& known) {
  std::vector<KeyState> states;
  for (const HostKey& key : offered) states.push_back(stateOf(key, known));
  // Needs every state first, since the known key may come after a new one. Changed keys stay
  // changed.
  if (std::ranges::find(states, KeyState::kKnown) != states.end()) {
    std::ranges::replace(states, KeyState::kNew, KeyState::kUnused);
  }
  return states;
}

}  // namespace qel::run
