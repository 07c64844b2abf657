#pragma once

// Booted hosts for the end-to-end tests, driven through the scripts in tests/e2e/hosts and
// tests/e2e/product: a cached root file system, one overlay per host, systemd-nspawn on a bridge
// of the test's own with link-local addresses, and the stand-in product: for Debian hosts a flat
// APT repository that every host sees at /srv/qel-repo, for the RedHat and SUSE families signed RPM
// repositories served over HTTPS from this machine's end of the bridge.
// Everything is removed when the Testbed goes, and by a guard process when the test process dies
// without running its destructors.

#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "exec/command.h"
#include "support/secret_audit.h"
#include "support/temp_dir.h"

namespace qel::e2e {

std::string trimmed(std::string text);

// A secret made fresh for every test run, with characters that shells, Tcl, JSON and YAML treat
// specially, so that every layer that carries it must quote it.
std::string freshSecret(const std::string& label);

// The part of a secret that survives every kind of quoting (shell, Tcl, JSON): the letters, digits
// and dashes it starts with, for a fresh secret its label and random digits.
std::string secretCore(const std::string& secret);

// The reason why this machine cannot boot test hosts, or the empty text when it can.
std::string cannotBootHosts();

// What the hosts of a testbed are: Debian, or the Debian image dressed as Rocky Linux 9 (dnf) or as
// SLES 15 SP5 (zypper), with the real package managers of that family.
enum class HostFamily { kDebian, kRedHat, kSuse };

std::string familyName(HostFamily family);
inline void PrintTo(HostFamily family, std::ostream* os) { *os << familyName(family); }

struct Host {
  std::string name;      // target name in the deployment file and the host's short name
  std::string hostname;  // full host name
  std::string address;   // link-local address on the test's bridge
  std::string rootPassword;
};

class Testbed {
 public:
  // Boots one host per name. Failures are reported to the running test and leave ready() false.
  explicit Testbed(std::vector<std::string> names, HostFamily family = HostFamily::kDebian);

  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  bool ready() const { return ready_; }
  HostFamily family() const { return family_; }
  const Host& host(std::size_t index) const { return hosts_.at(index); }
  const qel::testing::TempDir& dir() const { return dir_; }
  std::string clientKeyFile() const { return dir_ / "client_key"; }
  std::string knownHostsFile() const { return dir_ / "known_hosts"; }
  const std::string& initialAdminPassword() const { return initialAdminPassword_; }

  // The variables that take the stand-in product from the test's repositories: for the RedHat
  // family also the stand-in MariaDB repository.
  std::map<std::string, std::string> repositoryVars() const;
  // The HTTPS address the RPM repositories are served from ("https://169.254.N.1:8443"); empty for
  // Debian hosts.
  const std::string& repositoryURL() const { return repositoryURL_; }

  // The secrets of the hosts and of the deployments written for them, which no output of the
  // program may show. Deployments are written through a const testbed, hence the const adding.
  const qel::testing::SecretAudit& secrets() const { return secrets_; }
  void addSecret(std::string label, const std::string& secret) const;
  // The overlay's upper directory: everything the host changed since it was booted from the image.
  std::string upperDir(const Host& host) const;

  // The host's PID namespace as the kernel names it ("pid:[4026532...]"), which tells the host's
  // processes apart from the others in this machine's /proc.
  std::string pidNamespace(const Host& host) const;

  // Runs a shell script inside the host as root, without SSH.
  exec::Result exec(const Host& host, const std::string& script,
                    std::optional<std::string> input = {}) const;

 private:
  bool step(const std::string& what, const exec::Result& result);
  bool prepare(const std::vector<std::string>& names);
  // Builds the image and the repository of the family; returns the image, empty on failure.
  std::string prepareImageAndRepository(const std::string& repository);

  // A process outside the test's process group that cleans up once the test process is gone, also
  // when it was killed (by a test time-out, for one) before its destructors ran.
  void startGuard();

  qel::testing::TempDir dir_;
  HostFamily family_;
  std::string state_;
  std::string repositoryURL_;
  std::vector<Host> hosts_;
  std::string initialAdminPassword_;
  mutable qel::testing::SecretAudit secrets_;
  bool ready_ = false;
};

}  // namespace qel::e2e
