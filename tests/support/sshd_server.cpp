/*
 * Sets up a real sshd on the loopback address, with temporary accounts and keys, and takes it all
 * down again. The constructor first takes a lock for the whole host, then creates keys, accounts
 * and server in that order, since each step uses files or values of the ones before. The helper
 * tools go through run(), while sshd is forked directly so that pid_ can be watched and signalled.
 * Flags record what was really set up, and the destructor undoes only that. Failures are added to
 * the running test, and ready_ stays false.
 */
#include "support/sshd_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace qel::testing {
namespace {

// keyUser() and passwordUser() in the header spell these two names again, so they must be changed
// together.
constexpr const char* kKeyUser = "qel-key";
constexpr const char* kPasswordUser = "qel-pass";
constexpr const char* kSudoersFile = "/etc/sudoers.d/qel-key";
constexpr const char* kPrivilegeSeparationDirectory = "/run/sshd";
constexpr const char* kLockFile = "/run/lock/qel-sshd-server.lock";

// A second server in the same process would wait for its own lock forever.
bool lockedInThisProcess = false;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Binding to port 0 lets the kernel choose a port, and getsockname() tells which. Closing the
// socket gives the port up again, so it is free only at that moment; startServer() copes with
// losing it.
int freePort() {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof(address);
  bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  close(socket);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  bool connected = connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(socket);
  return connected;
}

std::string randomPassword() {
  static constexpr char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device device;
  // The distribution includes both its ends, and sizeof counts the terminating null. With 56
  // characters sizeof is 57, so the last index is 55.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string password;
  for (int i = 0; i < 20; ++i) password += kAlphabet[pick(device)];
  return password;
}

}  // namespace

SshdServer::SshdServer() {
  if (!lockHost()) return;
  // createUsers() needs the client's public key and the password from createKeys(), and the server
  // needs the host key. The first failure skips the rest; the destructor still cleans up.
  ready_ = createKeys() && createUsers() && startServer();
}

// The order matters: the server ends before its accounts go, and the lock is given up last, so
// that a waiting test process cannot create the same accounts while they are being removed here.
SshdServer::~SshdServer() {
  stop();
  removeUsers();
  if (createdRunDirectory_) rmdir(kPrivilegeSeparationDirectory);
  if (lock_ >= 0) close(lock_);
  // Only the object that set the flag clears it. A second server that was refused must not clear
  // it for the first one.
  if (locked_) lockedInThisProcess = false;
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

void SshdServer::stop() {
  // Makes repeated calls harmless, and keeps -1 away from kill(), where it would mean every
  // process that may be signalled.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Reaps the child, so that sshd has really ended when this returns.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool SshdServer::lockHost() {
  if (lockedInThisProcess) {
    ADD_FAILURE() << "only one SshdServer may exist at a time";
    return false;
  }
  // Close-on-exec matters here: a flock lock belongs to the open file, so an sshd that inherited
  // the descriptor would keep the lock after this process closed it.
  lock_ = open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_ < 0) {
    ADD_FAILURE() << "cannot open " << kLockFile;
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Polls without blocking, because a blocking flock() could not give up at the deadline.
  while (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "another test's sshd held " << kLockFile << " for too long";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  lockedInThisProcess = locked_ = true;
  return true;
}

bool SshdServer::createKeys() {
  // ssh-keygen also writes name.pub beside each key. createUsers() installs client_key.pub, and
  // writeKnownHosts() reads host_key.pub.
  for (const char* name : {"host_key", "client_key"}) {
    if (!run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "qel-test", "-f",
              dir_ / name})) {
      return false;
    }
  }
  password_ = randomPassword();
  return true;
}

bool SshdServer::createUsers() {
  // Set before anything is created, for two reasons: removeUsers() does nothing without it, and
  // accounts left by a failure halfway are still removed by the destructor.
  usersCreated_ = true;
  removeUsers();  // leftovers of a test process that was killed
  for (const char* user : {kKeyUser, kPasswordUser}) {
    if (!run({"useradd", "--create-home", "--shell", "/bin/sh", user})) return false;
  }
  // "*" instead of useradd's locked "!": sshd refuses even key logins to locked accounts.
  if (!run({"usermod", "--password", "*", kKeyUser})) return false;
  const passwd* account = getpwnam(kKeyUser);
  if (account == nullptr) {
    ADD_FAILURE() << kKeyUser << " was not created";
    return false;
  }
  std::string sshDirectory = std::string(account->pw_dir) + "/.ssh";
  std::filesystem::create_directories(sshDirectory);
  std::filesystem::copy_file(clientKeyFile() + ".pub", sshDirectory + "/authorized_keys");
  // The files were created by the test process, so they are handed to the account; the empty group
  // after the colon means its login group. sshd's default strict checks refuse an authorized_keys
  // file that others own or can write to.
  if (!run({"chown", "-R", std::string(kKeyUser) + ":", sshDirectory})) return false;
  if (!run({"chmod", "-R", "go-rwx", sshDirectory})) return false;

  std::ofstream(kSudoersFile) << kKeyUser << " ALL=(ALL) NOPASSWD: ALL\n";
  chmod(kSudoersFile, 0440);
  // chpasswd reads "user:password" lines from its standard input, so the password does not appear
  // among the arguments in the process list.
  std::string credentials =
      dir_.write("credentials", std::string(kPasswordUser) + ":" + password_ + "\n");
  return run({"chpasswd"}, credentials);
}

void SshdServer::removeUsers() {
  // Without this check, a server that never got the lock would delete the accounts that another
  // test process is using.
  if (!usersCreated_) return;
  for (const char* user : {kKeyUser, kPasswordUser}) {
    // userdel fails for an unknown account, and run() would report that as a test failure.
    if (getpwnam(user) != nullptr) run({"userdel", "--force", "--remove", user});
  }
  std::remove(kSudoersFile);
}

bool SshdServer::startServer() {
  // sshd refuses to start without this directory. Only one made here is removed later; an existing
  // one belongs to the host.
  if (mkdir(kPrivilegeSeparationDirectory, 0755) == 0) createdRunDirectory_ = true;
  // The free port may be taken by someone else before sshd binds it; then sshd exits and the next
  // port is tried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = freePort();
    writeConfiguration();
    if (!spawnServer()) return false;
    if (waitUntilListening()) return writeKnownHosts();
    // Ends an sshd that is still running but did not listen in time. If it exited by itself, pid_
    // is already -1 and this does nothing.
    stop();
  }
  ADD_FAILURE() << "sshd did not start:\n" << log();
  return false;
}

// Written anew for each attempt, because the port changes. startServer() must set port_ first.
void SshdServer::writeConfiguration() const {
  dir_.write("sshd_config", "ListenAddress 127.0.0.1\n"
                            "Port " + port() + "\n"
                            "HostKey " + (dir_ / "host_key") + "\n"
                            "PidFile none\n"
                            "UsePAM no\n"
                            "PubkeyAuthentication yes\n"
                            "PasswordAuthentication yes\n"
                            "KbdInteractiveAuthentication no\n"
                            "PermitRootLogin no\n"
                            "AllowUsers " + kKeyUser + " " + kPasswordUser + "\n"
                            "AuthorizedKeysFile .ssh/authorized_keys\n"
                            "PrintMotd no\n"
                            "LogLevel VERBOSE\n");
}

bool SshdServer::spawnServer() {
  // Both paths are built before the fork, so that the child need not allocate memory, which is not
  // allowed after forking a process with several threads.
  std::string logFile = dir_ / "sshd.log";
  std::string config = dir_ / "sshd_config";
  pid_ = fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "fork failed";
    return false;
  }
  if (pid_ == 0) {
    // sshd must not outlive a test process that dies without running its destructors.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int input = open("/dev/null", O_RDONLY);
    // Appending keeps the messages of earlier attempts, so log() shows them all when the last one
    // fails.
    int output = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (input < 0 || output < 0) _exit(127);
    dup2(input, 0);
    dup2(output, 1);
    dup2(output, 2);
    // -D keeps sshd in the foreground, so pid_ remains the server's own process; -e sends its log
    // to standard error, now sshd.log. sshd insists on being started by its absolute path.
    execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(),
          static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit() skips the exit handlers and buffered output copied
    // from the test process.
    _exit(127);
  }
  return true;
}

bool SshdServer::waitUntilListening() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is reaped, so its number may be reused; stop() must not signal it any more.
      pid_ = -1;
      return false;
    }
    if (accepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool SshdServer::writeKnownHosts() const {
  std::ifstream in(dir_ / "host_key.pub");
  std::string key;
  std::getline(in, key);
  dir_.write("known_hosts", "[127.0.0.1]:" + port() + " " + key + "\n");
  return !key.empty();
}

// input is the path of a file to use as standard input, not the text itself. args is taken by
// value because argv needs writable strings that live until the spawn.
bool SshdServer::run(std::vector<std::string> args, const std::string& input) const {
  std::string logFile = dir_ / "tools.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  // Must follow the opening of descriptor 1, so that errors go to the same log as the output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // waitpid() runs only if the spawn succeeded; with pid still -1 it would wait for any child,
  // such as sshd. A tool that could not be started is therefore reported with status 0.
  bool ok = started == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
            WEXITSTATUS(status) == 0;
  if (!ok) {
    ADD_FAILURE() << args[0] << " failed (status " << status << "):\n" << dir_.read("tools.log");
  }
  return ok;
}

}  // namespace qel::testing
