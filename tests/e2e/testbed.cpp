/*
 * Builds, boots and removes a set of container hosts by running shell scripts and feeding what one
 * prints into the next. The constructor makes the state directory and calls prepare(), which goes
 * through image, repository, client key, bridge, guard and hosts in that order and stops at the
 * first failed step. The bridge script's output becomes part of each host address, and for the RPM
 * families the serving script's output becomes the repository URL. The state directory ties it
 * together: the scripts, the guard and the destructor's clean-up are all given its path.
 */
#include "e2e/testbed.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stop_token>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exec/local_executor.h"

extern char** environ;

namespace qel::e2e {
namespace {

// QEL_SOURCE_DIR has to be a string literal, because it is joined to the path at compile time.
const std::string kHostsDir = QEL_SOURCE_DIR "/tests/e2e/hosts";
const std::string kProductDir = QEL_SOURCE_DIR "/tests/e2e/product";

// Runs a program of the test's own (not of the program under test) and waits for it.
exec::Result runTool(std::vector<std::string> args, std::optional<std::string> input = {}) {
  exec::LocalExecutor local;
  // A default stop_token can never be asked to stop, so the tool runs until it ends by itself.
  exec::Outcome outcome =
      local.run(std::stop_token{}, exec::Command{std::move(args), "", {}, std::move(input)});
  if (outcome.error) outcome.result.standardError += outcome.error.message();
  // An error that comes with exit code 0 would pass for success, so the code becomes -1.
  if (outcome.error && outcome.result.exitCode == 0) outcome.result.exitCode = -1;
  return outcome.result;
}

}  // namespace

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string freshSecret(const std::string& label) {
  std::random_device random;
  // Two numbers of eight hex digits follow the label, then a tail of special characters that
  // starts with a dash and a single quote.
  return fmt::format("{}-{:08x}{:08x}", label, random(), random()) + R"(-'q"$[x]\y)";
}

std::string secretCore(const std::string& secret) {
  // A fresh secret is cut at its single quote: "root-", 16 hex digits and a dash remain. Labels
  // must therefore keep to letters, digits and dashes, or the cut comes before the random part.
  // With no other character present, find_first_not_of gives npos and the whole text is returned.
  return secret.substr(0, secret.find_first_not_of(
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-"));
}

std::string cannotBootHosts() {
  if (geteuid() != 0) return "the end-to-end tests boot containers and need root";
  for (const char* program : {"/usr/bin/systemd-nspawn", "/usr/sbin/debootstrap",
                              "/usr/bin/dpkg-deb", "/usr/bin/rpmbuild", "/usr/bin/createrepo_c"}) {
    if (access(program, X_OK) != 0) {
      return fmt::format("{} is missing (scripts/install-deps installs it)", program);
    }
  }
  if (!std::filesystem::exists("/proc/sys/net/ipv4"))
    return "no network stack to build a bridge on";
  return "";
}

std::string familyName(HostFamily family) {
  switch (family) {
    case HostFamily::kDebian:
      return "debian";
    case HostFamily::kRedHat:
      return "redhat";
    case HostFamily::kSuse:
      return "suse";
  }
  // Reached only by a value outside the enumeration. The names above are also an argument of the
  // boot script, so they cannot change on this side alone.
  return "";
}

Testbed::Testbed(std::vector<std::string> names, HostFamily family) : family_(family) {
  state_ = dir_ / "testbed";
  std::filesystem::create_directories(state_);
  ready_ = prepare(names);
}

// Runs after a failed prepare() too, since the constructor still completed. The members are
// destroyed after this body, so dir_ still exists while the script works.
Testbed::~Testbed() { runTool({kHostsDir + "/testbed.sh", "cleanup", state_}); }

void Testbed::addSecret(std::string label, const std::string& secret) const {
  secrets_.add(std::move(label), secretCore(secret));
}

std::string Testbed::upperDir(const Host& host) const {
  return state_ + "/" + host.name + "/upper";
}

std::string Testbed::pidNamespace(const Host& host) const {
  // /proc/self is resolved by the readlink process inside the host, hence the host's namespace and
  // not the test's.
  return trimmed(exec(host, "readlink /proc/self/ns/pid").standardOutput);
}

exec::Result Testbed::exec(const Host& host, const std::string& script,
                           std::optional<std::string> input) const {
  return runTool({kHostsDir + "/testbed.sh", "exec", state_, host.name, "/bin/sh", "-c", script},
                 std::move(input));
}

bool Testbed::step(const std::string& what, const exec::Result& result) {
  if (result.ok()) return true;
  // ADD_FAILURE records the failure without returning, which a function with a bool result needs;
  // callers must stop on false themselves.
  ADD_FAILURE() << what << " failed with exit code " << result.exitCode << "\n"
                << result.standardOutput << result.standardError;
  return false;
}

std::map<std::string, std::string> Testbed::repositoryVars() const {
  switch (family_) {
    case HostFamily::kDebian:
      return {{"mervanth_repo", "file:/srv/qel-repo"}};
    case HostFamily::kRedHat:
      // repositoryURL_ is filled in by prepare(), so these values are complete only once the
      // testbed is ready.
      return {{"mervanth_repo", repositoryURL_ + "/product"},
              {"mervanth_repo_gpg_key", repositoryURL_ + "/product.key"},
              {"mariadb_add_repo", "true"},
              {"mariadb_repo_url", repositoryURL_ + "/mariadb"},
              {"mariadb_repo_gpg_key", repositoryURL_ + "/mariadb.key"}};
    case HostFamily::kSuse:
      return {{"mervanth_repo", repositoryURL_ + "/product"},
              {"mervanth_repo_gpg_key", repositoryURL_ + "/product.key"}};
  }
  return {};
}

std::string Testbed::prepareImageAndRepository(const std::string& repository) {
  // The password goes in as input, not as an argument, which keeps it off the command line.
  const std::string password = initialAdminPassword_ + "\n";
  if (family_ == HostFamily::kDebian) {
    exec::Result rootfs = runTool({kHostsDir + "/rootfs.sh"});
    if (!step("building the host image", rootfs)) return "";
    std::string image = trimmed(rootfs.standardOutput);
    // The image comes first because its debs directory is an input of the repository build.
    if (!step("building the product repository",
              runTool({kProductDir + "/build-repository.sh", repository, image + "/debs"},
                      password))) {
      return "";
    }
    return image;
  }
  exec::Result rootfs = runTool({kHostsDir + "/rpm-rootfs.sh"});
  if (!step("building the host image", rootfs)) return "";
  if (!step("building the product repositories",
            runTool({kProductDir + "/build-rpm-repository.sh", repository}, password))) {
    return "";
  }
  return trimmed(rootfs.standardOutput);
}

bool Testbed::prepare(const std::vector<std::string>& names) {
  // Must be set before the repository is built, which reads it.
  initialAdminPassword_ = freshSecret("initial");
  addSecret("initial admin password", initialAdminPassword_);
  std::string repository = dir_ / "repository";
  std::string image = prepareImageAndRepository(repository);
  if (image.empty()) return false;
  if (!step("making the client key", runTool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C",
                                              "qel-e2e", "-f", clientKeyFile()}))) {
    return false;
  }
  std::filesystem::copy_file(clientKeyFile() + ".pub", state_ + "/client_key.pub");

  exec::Result network = runTool({kHostsDir + "/testbed.sh", "network", state_});
  if (!step("creating the bridge", network)) return false;
  // Started as soon as there is a bridge to remove, so that the slower serving and booting are
  // already covered.
  startGuard();
  std::string subnet = trimmed(network.standardOutput);
  if (family_ != HostFamily::kDebian) {
    exec::Result serve = runTool({kHostsDir + "/testbed.sh", "serve", state_, repository});
    if (!step("serving the repositories", serve)) return false;
    repositoryURL_ = trimmed(serve.standardOutput);
  }

  std::string hostsFile;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Numbering starts at 2 because this machine's end of the bridge has 1: with subnet 7 the
    // first host gets 169.254.7.2.
    Host host{names[i], names[i] + ".qel.test", fmt::format("169.254.{}.{}", subnet, i + 2),
              freshSecret("root")};
    hostsFile += fmt::format("{} {} {}\n", host.address, host.hostname, host.name);
    dir_.write("testbed/" + host.name + "/HOSTNAME", host.hostname + "\n");
    addSecret("root password of " + host.name, host.rootPassword);
    hosts_.push_back(host);
  }
  // Hosts are booted in a second loop, so that this file already names all of them at the first
  // boot.
  dir_.write("testbed/hosts", hostsFile);

  std::string knownHosts;
  for (std::size_t i = 0; i < hosts_.size(); ++i) {
    const Host& host = hosts_[i];
    // i + 2 must match the last number of the address given above.
    exec::Result boot = runTool({kHostsDir + "/testbed.sh", "boot", state_, host.name,
                                 std::to_string(i + 2), image, repository, familyName(family_)},
                                host.rootPassword + "\n");
    if (!step("booting " + host.name, boot)) return false;
    for (const auto& entry : std::filesystem::directory_iterator(state_ + "/" + host.name)) {
      if (entry.path().extension() != ".pub") continue;
      std::ifstream key(entry.path());
      // A public key line holds type, key and comment; known_hosts takes the first two after the
      // address.
      std::string type, value;
      key >> type >> value;
      knownHosts += fmt::format("{} {} {}\n", host.address, type, value);
    }
  }
  dir_.write("known_hosts", knownHosts);
  return true;
}

void Testbed::startGuard() {
  std::string pid = std::to_string(getpid());
  std::vector<std::string> words{kHostsDir + "/testbed.sh", "guard", state_, pid};
  std::vector<char*> argv;
  // argv points into words, which must not change or go away before the spawn.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // In a session of its own, the guard is not hit by signals sent to the test's process group.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With the test's own streams left open in the guard, a reader of the test's output would not
  // see its end until the guard exits.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t guard = -1;
  if (posix_spawn(&guard, argv[0], &actions, &attributes, argv.data(), environ) != 0) {
    ADD_FAILURE() << "cannot start the clean-up guard";
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
}

}  // namespace qel::e2e
