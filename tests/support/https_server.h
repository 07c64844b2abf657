#pragma once

// An HTTPS server on 127.0.0.1 for tests (tests/support/https_server.py): a fresh self-signed
// certificate for localhost and 127.0.0.1, a free port, and a log of every request it received.
// Tests that need a fake API of their own pass a Python handler module (see the script's help).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

extern char** environ;

namespace qel::testing {

class HttpsServer {
 public:
  // handlerModule: path of a Python file whose handle(request) answers first; empty for none.
  explicit HttpsServer(const std::string& handlerModule = "") {
    certificate_ = dir_ / "cert.pem";
    key_ = dir_ / "key.pem";
    log_ = dir_ / "requests.log";
    if (runQuietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                    "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                    "-keyout", key_, "-out", certificate_}) != 0) {
      ADD_FAILURE() << "openssl could not create the test certificate";
      return;
    }
    std::vector<std::string> args = {python(), QEL_SOURCE_DIR "/tests/support/https_server.py",
                                     "--cert", certificate_,
                                     "--key",  key_,
                                     "--log",  log_};
    if (!handlerModule.empty()) args.insert(args.end(), {"--handler", handlerModule});
    start(args);
  }
  ~HttpsServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port><path>"; path starts with a slash.
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  const std::string& certificate() const { return certificate_; }

  // One JSON text per request received so far: {"method", "path", "headers", "body"}.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  static std::string python() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  }

  static std::vector<char*> argv(std::vector<std::string>& args) {
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    return pointers;
  }

  int runQuietly(std::vector<std::string> args) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    std::vector<char*> pointers = argv(args);
    int failed = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (failed != 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Starts the server and reads the port it prints once it listens.
  void start(std::vector<std::string> args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    std::string errors = dir_ / "server.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT, 0644);
    std::vector<char*> pointers = argv(args);
    int failed = posix_spawnp(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (failed != 0) {
      pid_ = 0;
      close(fds[0]);
      ADD_FAILURE() << "cannot start " << args[0];
      return;
    }
    std::string line;
    pollfd readable{fds[0], POLLIN, 0};
    for (char c; line.find('\n') == std::string::npos;) {
      if (poll(&readable, 1, 15000) != 1 || read(fds[0], &c, 1) != 1) break;
      line += c;
    }
    close(fds[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0)
      ADD_FAILURE() << "the HTTPS test server did not start: " << dir_.read("server.err");
  }

  TempDir dir_;
  std::string certificate_;
  std::string key_;
  std::string log_;
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace qel::testing
