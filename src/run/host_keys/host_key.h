#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qel::run {

// A host's public key as the known-hosts files and ssh-keyscan write it.
struct HostKey {
  // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string type{};
  // The key in Base64, as written.
  std::string blob{};
  // Only in a known-hosts file: the line marks the key revoked.
  bool revoked = false;

  bool sameKey(const HostKey& other) const { return type == other.type && blob == other.blob; }
};

// The keys of "name type key" lines: ssh-keyscan's output, or the entries that "ssh-keygen -F"
// finds. Comments and certificate authorities are left out.
std::vector<HostKey> parseKeyLines(std::string_view text);

// "SHA256:" and the Base64 of the key's digest without fill, as ssh shows it; the key text itself
// when it is no Base64.
std::string fingerprintOf(const HostKey& key);

// What the known keys of a host say of a key it offers. Unused is a new key of a host whose key of
// another type is known: the client connects with the known one, so nothing needs this one.
enum class KeyState { kKnown, kNew, kChanged, kUnused };

// The state of each key a host offers, in its order: known when a known key is the same and not
// revoked; changed when it is revoked, or when a known key of its type differs; unused when it is
// neither but another offered key is known; new otherwise.
std::vector<KeyState> statesOf(const std::vector<HostKey>& offered,
                               const std::vector<HostKey>& known);

}  // namespace qel::run
