/*
 * Sets up a real sshd with throw-away accounts, keys and a known_hosts file, and takes it down
 * again. The constructor goes on only under the host lock and runs its steps in order of need:
 * keys and password, the accounts that use them, the server, and last known_hosts, which needs the
 * port that start chose. A failed step skips the rest and leaves ready_ false, while the
 * destructor still removes the accounts.
 */
#include "support/sshd_server.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

namespace qel::testing {
namespace {

constexpr const char* kKeyUser = "qel-key";
constexpr const char* kPasswordUser = "qel-pass";
constexpr const char* kSudoPasswordUser = "qel-sudo";
constexpr const char* kSudoersFile = "/etc/sudoers.d/qel-key";
// keyUser(), passwordUser() and sudoPasswordUser() repeat these names as literals, so both places
// must change together.
constexpr const char* kUsers[] = {kKeyUser, kPasswordUser, kSudoPasswordUser};

std::string randomPassword() {
  static constexpr char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device device;
  // sizeof counts the terminating zero, so the last index is sizeof - 2: 56 characters give 0 to
  // 55. The alphabet has no colon or line feed, which would upset the lines chpasswd reads.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string password;
  for (int i = 0; i < 20; ++i) password += kAlphabet[pick(device)];
  return password;
}

}  // namespace

SshdServer::SshdServer() {
  if (!lock_.held()) return;
  ready_ = createKeys() && createUsers() &&
           server_.start(dir_ / "sshd_config", dir_ / "sshd.log",
                         [this](int port) { return configuration(port); }) &&
           writeKnownHosts();
}

// stop() must have run, since the old server would still hold the port. Keeping the port keeps the
// known_hosts entry valid.
bool SshdServer::startAgain() {
  return server_.start(
      dir_ / "sshd_config", dir_ / "sshd.log", [this](int port) { return configuration(port); },
      server_.port());
}

SshdServer::~SshdServer() {
  // The server goes first, so that no new login meets an account being removed. lock_ is a member
  // and is released after this body, when the accounts have been dealt with.
  stop();
  removeUsers();
}

std::string SshdServer::clientOptions() const {
  return "-F none -o StrictHostKeyChecking=yes -o 'UserKnownHostsFile=" + knownHostsFile() +
         "' -o GlobalKnownHostsFile=/dev/null -o ConnectTimeout=10";
}

ValueMap SshdServer::keyLoginVars() const {
  return {{"qeli_host", host()},
          {"qeli_user", keyUser()},
          {"qeli_port", port()},
          {"qeli_ssh_private_key_file", clientKeyFile()},
          {"qeli_ssh_common_args", clientOptions()}};
}

ValueMap SshdServer::passwordLoginVars() const {
  return {{"qeli_host", host()},
          {"qeli_user", passwordUser()},
          {"qeli_port", port()},
          {"qeli_password", password()},
          {"qeli_ssh_common_args", clientOptions()}};
}

bool SshdServer::createKeys() {
  for (const char* name : {"host_key", "client_key"}) {
    if (!run(
            {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "qel-test", "-f", dir_ / name})) {
      return false;
    }
  }
  password_ = randomPassword();
  return true;
}

bool SshdServer::createUsers() {
  // Set before anything is created: removeUsers does nothing without it, and accounts left by a
  // failure halfway must go too.
  usersCreated_ = true;
  removeUsers();  // leftovers of a test process that was killed
  for (const char* user : kUsers) {
    if (!run({"useradd", "--create-home", "--shell", "/bin/sh", user})) return false;
  }
  // "*" instead of useradd's locked "!": sshd refuses even key logins to locked accounts.
  if (!run({"usermod", "--password", "*", kKeyUser})) return false;
  if (!authorizeClientKey(kKeyUser) || !authorizeClientKey(kSudoPasswordUser)) return false;

  std::ofstream(kSudoersFile) << kKeyUser << " ALL=(ALL) NOPASSWD: ALL\n"
                              << kSudoPasswordUser << " ALL=(ALL) ALL\n"
                              << "Defaults:" << kSudoPasswordUser
                              << " timestamp_timeout=0, !lecture, logfile=" << sudoLog() << "\n";
  chmod(kSudoersFile, 0440);
  std::string credentials =
      dir_.write("credentials", std::string(kPasswordUser) + ":" + password_ + "\n" +
                                    kSudoPasswordUser + ":" + password_ + "\n");
  return run({"chpasswd"}, credentials);
}

bool SshdServer::authorizeClientKey(const char* user) {
  const passwd* account = getpwnam(user);
  if (account == nullptr) {
    ADD_FAILURE() << user << " was not created";
    return false;
  }
  std::string sshDirectory = std::string(account->pw_dir) + "/.ssh";
  std::filesystem::create_directories(sshDirectory);
  std::filesystem::copy_file(clientKeyFile() + ".pub", sshDirectory + "/authorized_keys");
  // The test process made these files, so they are handed to the user, with whose rights sshd
  // reads them; "user:" also sets the login group. sshd by default refuses key files that others
  // can write.
  return run({"chown", "-R", std::string(user) + ":", sshDirectory}) &&
         run({"chmod", "-R", "go-rwx", sshDirectory});
}

void SshdServer::removeUsers() {
  // Without this, an object that never got the lock would delete the accounts of the process that
  // holds it.
  if (!usersCreated_) return;
  for (const char* user : kUsers) {
    if (getpwnam(user) != nullptr) run({"userdel", "--force", "--remove", user});
  }
  std::remove(kSudoersFile);
}

std::string SshdServer::configuration(int port) const {
  return std::string("ListenAddress 127.0.0.1\n") + "Port " + std::to_string(port) +
         "\n"
         "HostKey " +
         (dir_ / "host_key") +
         "\n"
         "PidFile none\n"
         "UsePAM no\n"
         "PubkeyAuthentication yes\n"
         "PasswordAuthentication yes\n"
         "KbdInteractiveAuthentication no\n"
         "PermitRootLogin no\n"
         "AllowUsers " +
         kKeyUser + " " + kPasswordUser + " " + kSudoPasswordUser +
         "\n"
         "AuthorizedKeysFile .ssh/authorized_keys\n"
         "PrintMotd no\n"
         "LogLevel VERBOSE\n";
}

bool SshdServer::writeKnownHosts() const {
  std::ifstream in(dir_ / "host_key.pub");
  std::string key;
  std::getline(in, key);
  // ssh looks a host up in the form "[host]:port" when the port is not 22.
  dir_.write("known_hosts", "[127.0.0.1]:" + port() + " " + key + "\n");
  return !key.empty();
}

// The tools share one log, so the failure message of one also shows the output of those before it.
bool SshdServer::run(std::vector<std::string> args, const std::string& input) const {
  return runTool(std::move(args), dir_ / "tools.log", input);
}

}  // namespace qel::testing
