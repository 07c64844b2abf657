#pragma once

// A scripted host for installer tests: a command runner and a file access over a temporary root
// directory (every target path lives under it), answering like a fresh Red Hat (dnf or yum),
// Debian (apt-get) or SUSE (zypper) system and changing its state as the installers' commands
// run. Commands are recognised by their argument lists; anything else answers exit status 127 and
// makes the test fail when the fake goes away.
//
// The product's first-time configuration runs for real: the real expect interprets the installer's
// script and drives a small configuration program that the fake Server package lays down, so the
// password that lands in the properties files is exactly what the script sent.
//
// Each kind of program it simulates has a file of its own: fake_target_packages.cpp (the package
// managers, dpkg and rpm), fake_target_services.cpp (systemctl), fake_target_ownership.cpp (find
// and chown), fake_target_key_tools.cpp (openssl, keytool, expect) and fake_target_firewall.cpp
// (firewall-cmd, busctl); fake_target.cpp holds the host itself, the dispatch and the shell lines.

#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "exec/command.h"
#include "platform/platform_info.h"
#include "support/temp_dir.h"
#include "util/file_system.h"

namespace qel::testing {

class FakeTarget {
 public:
  explicit FakeTarget(platform::PlatformInfo platform);
  ~FakeTarget();
  FakeTarget(const FakeTarget&) = delete;
  FakeTarget& operator=(const FakeTarget&) = delete;

  // Rocky Linux 9, CentOS 7, Debian 12 and SLES 15 hosts named backup1 / backup1.example.test.
  static platform::PlatformInfo rocky9();
  static platform::PlatformInfo centos7();
  static platform::PlatformInfo debian12();
  static platform::PlatformInfo sles15();

  const platform::PlatformInfo& platform() const { return platform_; }
  // Both stay usable while the fake lives.
  std::shared_ptr<exec::Executor> executor() { return executor_; }
  std::shared_ptr<FileSystem> fileSystem() { return fileSystem_; }

  // The host's files, by target path.
  std::string hostPath(std::string_view path) const;
  bool exists(std::string_view path) const;
  std::string read(std::string_view path) const;
  void write(std::string_view path, std::string_view content);
  // "user:group" of a path; everything that nobody handed over belongs to root.
  std::string owner(std::string_view path) const;

  // Installs a package as the package manager would, with the files it lays down.
  void installPackage(const std::string& name);

  // What the packages lay down.
  bool serverHasPayara = true;
  bool serverHasQuarkus = true;
  bool nodeScriptInOlderPlace = false;

  // Every later command whose program is program gets this outcome instead of the host's answer.
  void answer(const std::string& program, exec::Outcome outcome);

  // Every command received, in order, as argument lists; lines() joins each with blanks.
  const std::vector<std::vector<std::string>>& commands() const { return commands_; }
  std::vector<std::string> lines() const;
  // The standard input of each of commands(), in the same order.
  const std::vector<std::optional<std::string>>& inputs() const { return inputs_; }
  void clearCommands() {
    commands_.clear();
    inputs_.clear();
  }

  // The host's state, open for tests to set up and to check.
  std::set<std::string> packages;
  std::set<std::string> enabledUnits;
  std::set<std::string> activeUnits;
  // How often each unit was restarted; a restart leaves it active.
  std::map<std::string, int> restartedUnits;
  // Units whose program ends in failure right after every start: the health gate finds them
  // failed, and their journal says why.
  std::set<std::string> dyingUnits;
  // How often systemd restarted each unit by itself since it was last started.
  std::map<std::string, int> automaticRestarts;
  std::set<std::string> rpmKeys;
  std::set<std::string> permanentRules;
  std::set<std::string> runtimeRules;
  // systemd's busctl, which asks firewalld over D-Bus (JSON replies); without it the firewall
  // steps use firewall-cmd.
  bool hasBusctl = true;
  std::set<std::string> importedCertificates;
  std::set<std::string> registeredNodes;
  // dpkg's database on a Debian host: what dpkg --audit says (empty when it is sound), whether
  // its journal holds updates, and the live process that holds its lock ("1234 apt-get ...").
  // dpkg --configure -a repairs it unless dpkgRepairFails.
  std::string dpkgAudit;
  bool dpkgJournalPending = false;
  std::string dpkgLockHolder;
  bool dpkgRepairFails = false;
  // Units whose files changed since the last daemon-reload, which clears the set.
  std::set<std::string> unitsNeedingReload;
  int daemonReloads = 0;
  // How often each target path was read through fileSystem().
  std::map<std::string, int> fileReads;

  exec::Outcome run(std::stop_token stop, const exec::Command& command);

 private:
  exec::Outcome dispatch(std::stop_token stop, const exec::Command& command);
  exec::Outcome packageCommand(const std::vector<std::string>& args);
  exec::Outcome install(const std::string& manager, const std::vector<std::string>& names,
                        bool simulate);
  exec::Outcome rpm(const std::vector<std::string>& args);
  exec::Outcome systemctl(const std::vector<std::string>& args);
  exec::Outcome unitConditions(const std::string& unit) const;
  exec::Outcome shellLine(const std::string& line, std::istream& input);
  exec::Outcome ownershipCheck(const std::vector<std::string>& args);
  exec::Outcome chown(const std::vector<std::string>& args);
  exec::Outcome opensslReq(const std::vector<std::string>& words, std::istream& input);
  exec::Outcome opensslPkcs12(const std::vector<std::string>& words, std::istream& input);
  exec::Outcome keytool(const std::vector<std::string>& words,
                        const std::map<std::string, std::string>& env);
  exec::Outcome expect(std::stop_token stop, const exec::Command& command);
  exec::Outcome firewall(const std::vector<std::string>& args);
  exec::Outcome busctl(const std::vector<std::string>& args);
  exec::Outcome nodeProgram(const std::vector<std::string>& args);
  exec::Outcome dpkg(const std::vector<std::string>& args);
  exec::Outcome unrecognised(const std::vector<std::string>& args);
  bool hasProgram(const std::string& program) const;
  bool unitKnown(const std::string& unit) const;
  std::string reposDir() const;

  platform::PlatformInfo platform_;
  TempDir root_;
  std::shared_ptr<exec::Executor> executor_;
  std::shared_ptr<FileSystem> fileSystem_;
  std::vector<std::vector<std::string>> commands_;
  std::vector<std::optional<std::string>> inputs_;
  std::vector<std::string> unrecognised_;
  std::map<std::string, exec::Outcome> answers_;
  std::map<std::string, std::string> owners_;
  // Password and key name of each key file, bundle and keystore that the key tools wrote.
  std::map<std::string, std::string> passwords_;
  std::map<std::string, std::string> aliases_;
};

}  // namespace qel::testing
