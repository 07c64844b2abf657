/*
 * Creates the key pairs with ssh-keygen, starts one sshd per server on them, and later reads the
 * public halves back from the same directory. The constructor does all the work that can fail and
 * reports it through ready_ alone, so callers check that before they ask for ports or keys.
 */
#include "support/host_key_servers.h"

#include <cstdio>
#include <sstream>

#include "support/read_file.h"

namespace qel::testing {
namespace {

constexpr const char* kKeyTypes[] = {"ed25519", "ecdsa"};

// The first two words of a line, "type key" of a public key file.
std::string firstTwoWords(const std::string& line) {
  std::istringstream words(line);
  std::string type;
  std::string key;
  words >> type >> key;
  return type + " " + key;
}

}  // namespace

HostKeyServers::HostKeyServers(std::size_t count) {
  // Without the host-wide lock nothing is created, and ready_ stays false.
  if (!lock_.held()) return;
  for (std::size_t server = 0; server < count; ++server) {
    for (const char* type : kKeyTypes) {
      if (!runTool({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "qel-test", "-f",
                    keyFile(server, type)},
                   dir_ / "tools.log")) {
        return;
      }
    }
    std::string name = "sshd" + std::to_string(server);
    auto process = std::make_unique<SshdProcess>();
    // The configuration depends on the port, so it is passed as a function that start can call
    // with one.
    bool started = process->start(dir_ / (name + ".config"), dir_ / (name + ".log"), [&](int port) {
      return "ListenAddress 127.0.0.1\nPort " + std::to_string(port) + "\nHostKey " +
             keyFile(server, "ed25519") + "\nHostKey " + keyFile(server, "ecdsa") +
             "\nPidFile none\nUsePAM no\nDenyUsers *\nMaxStartups 400\nLogLevel ERROR\n";
    });
    // Servers started earlier stay in servers_, so size() can be above 0 while ready_ is false.
    if (!started) return;
    servers_.push_back(std::move(process));
  }
  ready_ = true;
}

std::string HostKeyServers::publicKey(std::size_t server, const std::string& type) const {
  // Drops the key's trailing comment: "ssh-ed25519 AAAA... qel-test" becomes "ssh-ed25519
  // AAAA...". An unreadable file gives a single blank, not the empty text.
  return firstTwoWords(readFile(keyFile(server, type) + ".pub"));
}

std::string HostKeyServers::fingerprint(std::size_t server, const std::string& type) const {
  std::string listing = dir_ / "fingerprint";
  if (!runTool({"ssh-keygen", "-l", "-E", "sha256", "-f", keyFile(server, type) + ".pub"},
               listing)) {
    return "";
  }
  std::istringstream words(readFile(listing));
  std::string bits;
  std::string fingerprint;
  // The listing starts with the key's length and then the fingerprint, as in "256 SHA256:...", so
  // the second word is the one wanted.
  words >> bits >> fingerprint;
  std::remove(listing.c_str());
  return fingerprint;
}

std::string HostKeyServers::keyFile(std::size_t server, const std::string& type) const {
  return dir_ / ("host_" + std::to_string(server) + "_" + type);
}

}  // namespace qel::testing
