/*
 * Plays a target host for tests: commands are answered from state in memory, and files live under
 * a temporary root. The executor and the file system both refer back to one FakeTarget, so a file
 * that a command writes is there for the file access to read. A command is recorded, then met with
 * a canned answer if its program has one, and otherwise dispatched by program name to a handler.
 * Handlers update the shared state, which lets a repeated command answer as it would on a second
 * run. What no handler knows fails the test when the fake is destroyed.
 */
#include "support/fake_target.h"

#include <filesystem>
#include <sstream>

#include <fmt/format.h>

#include "files/local_file_system.h"
#include "install/package_database.h"
#include "support/fake_target_replies.h"
#include "util/strings.h"

namespace qel::testing {

using namespace fake_target;

namespace {

namespace fs = std::filesystem;

// Written when the configuration program runs; its presence marks a configured Node.
constexpr std::string_view kNodeLog = "/opt/mervanth/node/mervanth-node-configure.log";

// The words of a /bin/sh line as the shell reads the installers' lines: blanks separate words,
// single quotes keep everything up to the next one, a backslash keeps the next character.
std::vector<std::string> shellWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word from no word: '' yields an empty argument, while a run of blanks
  // yields nothing.
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'') {
      std::size_t end = line.find('\'', i + 1);
      // An unclosed quote takes the rest of the line.
      if (end == std::string_view::npos) end = line.size();
      word += line.substr(i + 1, end - i - 1);
      i = end;
      inWord = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
      inWord = true;
    } else if (c == ' ') {
      if (inWord) words.push_back(std::move(word));
      // A moved-from string has no specified content, so it is cleared before the next word.
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

class FakeRunner final : public exec::Executor {
 public:
  explicit FakeRunner(FakeTarget& host) : host_(host) {}
  exec::Outcome run(std::stop_token stop, const exec::Command& command) override {
    return host_.run(stop, command);
  }

 private:
  // A reference, not a share: whoever holds the executor must not use it after the FakeTarget is
  // gone.
  FakeTarget& host_;
};

// Target paths mapped under the fake's root; everything else is the local file access.
class RootedFileSystem final : public FileSystem {
 public:
  explicit RootedFileSystem(FakeTarget& host) : host_(host) {}
  Expected<std::string> readFile(std::stop_token stop, const std::string& path) override {
    // Counted under the target's path and before the read, so a failed read counts too. A test's
    // own look through FakeTarget::read does not.
    ++host_.fileReads[path];
    return local_.readFile(stop, host_.hostPath(path));
  }
  Error writeFile(std::stop_token stop, const std::string& path, std::string_view data,
                  FileMode mode) override {
    return local_.writeFile(stop, host_.hostPath(path), data, mode);
  }
  Error mkdirAll(std::stop_token stop, const std::string& path, FileMode mode) override {
    return local_.mkdirAll(stop, host_.hostPath(path), mode);
  }
  Expected<bool> exists(std::stop_token stop, const std::string& path) override {
    return local_.exists(stop, host_.hostPath(path));
  }

 private:
  FakeTarget& host_;
  files::LocalFileSystem local_;
};

}  // namespace

FakeTarget::FakeTarget(platform::PlatformInfo platform)
    : platform_(std::move(platform)),
      executor_(std::make_shared<FakeRunner>(*this)),
      fileSystem_(std::make_shared<RootedFileSystem>(*this)) {
  // The directories of every package manager are made whatever the platform.
  for (const char* dir : {"/etc/yum.repos.d", "/etc/apt/sources.list.d", "/etc/zypp/repos.d",
                          "/usr/bin", "/opt", "/tmp"}) {
    fs::create_directories(hostPath(dir));
  }
}

FakeTarget::~FakeTarget() {
  if (!unrecognised_.empty()) {
    // The code under test may handle the exit code 127 quietly, so the failure is raised here,
    // where it cannot be missed.
    ADD_FAILURE() << "the fake target did not recognise these commands:\n"
                  << join(unrecognised_, "\n");
  }
}

platform::PlatformInfo FakeTarget::rocky9() {
  return {"backup1", "backup1.example.test", platform::OSFamily::kRedHat, "Rocky", "9.3", "9"};
}

platform::PlatformInfo FakeTarget::centos7() {
  return {"backup1", "backup1.example.test", platform::OSFamily::kRedHat, "CentOS", "7.9.2009",
          "7"};
}

platform::PlatformInfo FakeTarget::debian12() {
  // The fifth field is the code name here, where the RPM hosts have a full version number.
  return {"backup1", "backup1.example.test", platform::OSFamily::kDebian, "Debian", "bookworm",
          "12"};
}

platform::PlatformInfo FakeTarget::sles15() {
  return {"backup1", "backup1.example.test", platform::OSFamily::kSuse, "SLES", "15.5", "15"};
}

std::string FakeTarget::hostPath(std::string_view path) const {
  // Joined as text because the path library's / operator would drop the root before an absolute
  // path. With the root /r, both /etc/x and etc/x become /r/etc/x.
  std::string mapped = root_.path().string();
  if (!path.starts_with('/')) mapped += '/';
  return mapped + std::string(path);
}

bool FakeTarget::exists(std::string_view path) const { return fs::exists(hostPath(path)); }

std::string FakeTarget::read(std::string_view path) const {
  return root_.read(std::string(path.substr(path.starts_with('/') ? 1 : 0)));
}

void FakeTarget::write(std::string_view path, std::string_view content) {
  root_.write(std::string(path.substr(path.starts_with('/') ? 1 : 0)), std::string(content));
}

std::string FakeTarget::owner(std::string_view path) const {
  auto found = owners_.find(std::string(path));
  // A path with no recorded owner belongs to root, whether or not it exists; the stat branch in
  // dispatch checks existence first.
  return found == owners_.end() ? "root:root" : found->second;
}

void FakeTarget::answer(const std::string& program, exec::Outcome outcome) {
  // Keyed by the program alone, so it covers that program with any arguments until it is replaced.
  answers_[program] = std::move(outcome);
}

std::vector<std::string> FakeTarget::lines() const {
  std::vector<std::string> joined;
  // Argument boundaries are lost: one argument "a b" looks the same as two, a and b.
  for (const auto& args : commands_) joined.push_back(join(args, " "));
  return joined;
}

exec::Outcome FakeTarget::run(std::stop_token stop, const exec::Command& command) {
  // Both lists grow before any return, so the same index in each belongs to the same command.
  commands_.push_back(command.args);
  inputs_.push_back(command.standardInput);
  if (command.args.empty()) return {exec::Result{}, Error("empty command")};
  // A canned answer goes ahead of the handlers, so the state they keep does not change.
  if (auto found = answers_.find(command.args.front()); found != answers_.end()) {
    return found->second;
  }
  return dispatch(stop, command);
}

exec::Outcome FakeTarget::dispatch(std::stop_token stop, const exec::Command& command) {
  const std::vector<std::string>& args = command.args;
  const std::string& program = args.front();
  if (program == "dnf" || program == "yum" || program == "apt-get" || program == "zypper") {
    return packageCommand(args);
  }
  if (program == "rpm") return rpm(args);
  if (program == "systemctl") return systemctl(args);
  if (program == "find") return ownershipCheck(args);
  if (program == "journalctl" && args.size() == 6 && args[1] == "-u") {
    return answered(
        dyingUnits.contains(args[2])
            ? "Dec 18 12:00:01 backup1 node-agent[42]: cannot load libmervanth-crypto.so.3\n"
              "Dec 18 12:00:01 backup1 systemd[1]: " +
                  args[2] + ".service: Failed with result 'exit-code'.\n"
            : "-- No entries --\n");
  }
  if (program == "chown") return chown(args);
  if (program == "env") return dpkg(args);
  // Has to come before the general shell branch, which would otherwise take this script. With a
  // clean audit, a pending journal and no lock holder, the answer is the journal heading, 0001 and
  // the lock heading.
  if (program == "/bin/sh" && args.size() == 3 && args[2] == install::detail::lookScript()) {
    return answered(fmt::format("{}{}qel-dpkg-journal:\n{}qel-dpkg-lock:\n{}", dpkgAudit,
                                dpkgAudit.empty() ? "" : "\n", dpkgJournalPending ? "0001\n" : "",
                                dpkgLockHolder.empty() ? "" : dpkgLockHolder + "\n"));
  }
  if ((program == "/bin/sh" || program == "sh") && args.size() == 3 && args[1] == "-c") {
    std::istringstream input(command.standardInput.value_or(""));
    exec::Outcome outcome = shellLine(args[2], input);
    // From shellLine, 127 means that the line was not understood, so a handler behind it cannot
    // use that code for an ordinary failure.
    return outcome.result.exitCode == 127 ? unrecognised(args) : outcome;
  }
  if (program == "/usr/bin/expect") return expect(stop, command);
  if (program == "timeout") return firewall(args);
  if (program == "stat" && args.size() == 4 && args[1] == "-c" && args[2] == "%U:%G") {
    if (!exists(args[3])) return answered("", "stat: cannot statx '" + args[3] + "'\n", 1);
    return answered(owner(args[3]) + "\n");
  }
  // The last resort; it records whatever it does not know either.
  return nodeProgram(args);
}

exec::Outcome FakeTarget::unrecognised(const std::vector<std::string>& args) {
  unrecognised_.push_back(join(args, " "));
  return answered("", "fake target: unrecognised command\n", 127);
}

exec::Outcome FakeTarget::shellLine(const std::string& line, std::istream& input) {
  std::vector<std::string> words = shellWords(line);
  if (words.empty()) return answered("", "", 127);
  // IFS= read -r NAME && export NAME && exec PROGRAM...: the program runs with the first input
  // line in its environment.
  std::map<std::string, std::string> env;
  // The size check covers index 8, the exec. NAME must be the same word after read and after
  // export.
  if (words.size() > 8 && words[0] == "IFS=" && words[1] == "read" && words[2] == "-r" &&
      words[4] == "&&" && words[5] == "export" && words[6] == words[3] && words[7] == "&&" &&
      words[8] == "exec") {
    // Takes one line only; the rest of the input stays in the stream for the program.
    env[words[3]] = nextLine(input);
    words.erase(words.begin(), words.begin() + 9);
    if (words.empty()) return answered("", "", 127);
  }
  if (words.size() > 1 && words[0] == "openssl" && words[1] == "req") {
    return opensslReq(words, input);
  }
  if (words.size() > 1 && words[0] == "openssl" && words[1] == "pkcs12") {
    return opensslPkcs12(words, input);
  }
  if (words[0] == "keytool") return keytool(words, env);
  // A dry run's trial import into a throwaway database lists the key as an import would.
  if (contains(line, "rpm --dbpath \"$db\" --import ")) {
    const std::string key = option(words, "--import");
    // The quotes are part of the word. When the key was downloaded first, its source is the word
    // after that file name, and the listing is named after the source. Nothing is added to
    // rpmKeys, since this is only a trial.
    const bool downloaded = key == "\"$db/key\"";
    return answered(
        fmt::format("key-{0} gpg({0})\n", downloaded ? option(words, "\"$db/key\"") : key));
  }
  // The signing key fetched without certificate checks and imported from a temporary file.
  if (contains(line, "curl -fsSLk -o \"$key_file\" ") && contains(line, "rpm --import")) {
    // Recorded under the source that follows the temporary file name, not under the file name
    // itself.
    rpmKeys.insert(option(words, "\"$key_file\""));
    return answered("");
  }
  return answered("", "", 127);
}

bool FakeTarget::hasProgram(const std::string& program) const {
  if (program == "mervanth-node-configure" || program == "mervanth") {
    // Bare names exist once the package is installed; other programs need an absolute path to a
    // file under the root.
    return packages.contains("mervanth-node");
  }
  return program.starts_with("/") && exists(program);
}

exec::Outcome FakeTarget::nodeProgram(const std::vector<std::string>& args) {
  const std::string& program = args.front();
  const bool known = program == "mervanth-node-configure" || program == "mervanth" ||
                     program.ends_with("/node_add_ssl_cert.sh");
  if (!known) return unrecognised(args);
  // A known program that is not installed yet is an ordinary answer, not an unrecognised command,
  // so it does not fail the test by itself.
  if (!hasProgram(program)) return notFound(program);
  if (program == "mervanth-node-configure" && args.size() == 1) {
    write(kNodeLog, "Node configured\n");
    return answered("Node configured\n");
  }
  if (program.ends_with("/node_add_ssl_cert.sh") && args.size() == 3 && args[2] == "8181") {
    // insert reports false for an alias already present, so the first import succeeds and the next
    // one for that alias fails with exit code 1.
    if (!importedCertificates.insert(args[1]).second) {
      return answered("keytool error: java.lang.Exception: Certificate not imported, alias <" +
                          args[1] + "> already exists\n",
                      "", 1);
    }
    return answered("Certificate was added to keystore\n");
  }
  if (program == "mervanth" && args.size() == 7 && args[1] == "node" && args[2] == "-r") {
    // Unlike the certificate script, a repeated registration shows only in the output text; no
    // failing exit code is given.
    if (!registeredNodes.insert(args[3]).second) {
      return answered("ERROR: DB_ENTITY_ALREADY_EXISTS: node " + args[3] + "\n");
    }
    return answered("Node " + args[3] + " registered with " + args[5] + "\n");
  }
  // A known program called with arguments of another shape ends up here and is recorded.
  return unrecognised(args);
}

}  // namespace qel::testing
