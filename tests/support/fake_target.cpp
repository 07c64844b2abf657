#include "support/fake_target.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>

#include "exec/local_executor.h"
#include "exec/quoting.h"
#include "files/local_file_system.h"
#include "install/package_database.h"
#include "util/format.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPayaraProperties = "/opt/mervanth/payara.properties";
constexpr std::string_view kQuarkusProperties = "/opt/mervanth/server/quarkus.properties";
constexpr std::string_view kNodeLog = "/opt/mervanth/node/mervanth-node-configure.log";

// What the Server package ships: no password lines yet, keystore settings commented out.
constexpr std::string_view kPayaraContent =
    "# Server settings\n"
    "mervanth.db.url=jdbc:mariadb://localhost:3306/mervanth\n"
    "mervanth.db.user=root\n"
    "# mervanth.db.password= is written by mervanth-server-configure\n"
    "#javax.net.ssl.keyStore=/opt/mervanth/keystore.jks\n";
constexpr std::string_view kQuarkusContent =
    "quarkus.http.port=8181\n"
    "quarkus.datasource.username=root\n"
    "#quarkus.http.ssl.certificate.key-store-file=/opt/mervanth/keystore.jks\n";

class FakeRunner final : public exec::Executor {
 public:
  explicit FakeRunner(FakeTarget& host) : host_(host) {}
  exec::Outcome run(std::stop_token stop, const exec::Command& command) override {
    return host_.run(stop, command);
  }

 private:
  FakeTarget& host_;
};

// Target paths mapped under the fake's root; everything else is the local file access.
class RootedFileSystem final : public FileSystem {
 public:
  explicit RootedFileSystem(FakeTarget& host) : host_(host) {}
  Expected<std::string> readFile(std::stop_token stop, const std::string& path) override {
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

exec::Outcome answered(std::string standardOutput, std::string standardError = "",
                       int exitCode = 0) {
  return {exec::Result{std::move(standardOutput), std::move(standardError), exitCode}, Error()};
}

// What the local runner reports for a program that is not there.
exec::Outcome notFound(const std::string& program) {
  return {exec::Result{"", "", -1}, systemError(fmt::format("start {}", quote(program)), ENOENT)};
}

// The words of a /bin/sh line as the shell reads the installers' lines: blanks separate words,
// single quotes keep everything up to the next one, a backslash keeps the next character.
std::vector<std::string> shellWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'') {
      std::size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) end = line.size();
      word += line.substr(i + 1, end - i - 1);
      i = end;
      inWord = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
      inWord = true;
    } else if (c == ' ') {
      if (inWord) words.push_back(std::move(word));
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

// The word after name, or the empty text.
std::string option(const std::vector<std::string>& words, std::string_view name) {
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == name) return words[i + 1];
  }
  return {};
}

std::string parentOf(const std::string& path) { return fs::path(path).parent_path().string(); }

// The next line of a program's standard input, without its line feed.
std::string nextLine(std::istream& input) {
  std::string line;
  std::getline(input, line);
  return line;
}

// A password option of openssl: "pass:" and the password, or "stdin" for the next input line.
std::string opensslPassword(const std::string& argument, std::istream& input) {
  if (argument == "stdin") return nextLine(input);
  return argument.starts_with("pass:") ? argument.substr(5) : std::string();
}

// A password option of keytool: the option and the password, or the option with ":env" and the
// name of a variable of its environment.
std::string keytoolPassword(const std::vector<std::string>& words, const std::string& name,
                            const std::map<std::string, std::string>& env) {
  if (std::string variable = option(words, name + ":env"); !variable.empty()) {
    auto found = env.find(variable);
    return found == env.end() ? std::string() : found->second;
  }
  return option(words, name);
}

}  // namespace

FakeTarget::FakeTarget(platform::PlatformInfo platform)
    : platform_(std::move(platform)),
      executor_(std::make_shared<FakeRunner>(*this)),
      fileSystem_(std::make_shared<RootedFileSystem>(*this)) {
  for (const char* dir : {"/etc/yum.repos.d", "/etc/apt/sources.list.d", "/etc/zypp/repos.d",
                          "/usr/bin", "/opt", "/tmp"}) {
    fs::create_directories(hostPath(dir));
  }
}

FakeTarget::~FakeTarget() {
  if (!unrecognised_.empty()) {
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
  return {"backup1", "backup1.example.test", platform::OSFamily::kDebian, "Debian", "bookworm",
          "12"};
}
platform::PlatformInfo FakeTarget::sles15() {
  return {"backup1", "backup1.example.test", platform::OSFamily::kSuse, "SLES", "15.5", "15"};
}

std::string FakeTarget::hostPath(std::string_view path) const {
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
  return found == owners_.end() ? "root:root" : found->second;
}

void FakeTarget::answer(const std::string& program, exec::Outcome outcome) {
  answers_[program] = std::move(outcome);
}

std::vector<std::string> FakeTarget::lines() const {
  std::vector<std::string> joined;
  for (const auto& args : commands_) joined.push_back(join(args, " "));
  return joined;
}

exec::Outcome FakeTarget::run(std::stop_token stop, const exec::Command& command) {
  commands_.push_back(command.args);
  inputs_.push_back(command.standardInput);
  if (command.args.empty()) return {exec::Result{}, Error("empty command")};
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
  if (program == "/bin/sh" && args.size() == 3 && args[2] == install::detail::lookScript()) {
    return answered(fmt::format("{}{}qel-dpkg-journal:\n{}qel-dpkg-lock:\n{}", dpkgAudit,
                                dpkgAudit.empty() ? "" : "\n", dpkgJournalPending ? "0001\n" : "",
                                dpkgLockHolder.empty() ? "" : dpkgLockHolder + "\n"));
  }
  if ((program == "/bin/sh" || program == "sh") && args.size() == 3 && args[1] == "-c") {
    std::istringstream input(command.standardInput.value_or(""));
    exec::Outcome outcome = shellLine(args[2], input);
    return outcome.result.exitCode == 127 ? unrecognised(args) : outcome;
  }
  if (program == "/usr/bin/expect") return expect(stop, command);
  if (program == "timeout") return firewall(args);
  if (program == "stat" && args.size() == 4 && args[1] == "-c" && args[2] == "%U:%G") {
    if (!exists(args[3])) return answered("", "stat: cannot statx '" + args[3] + "'\n", 1);
    return answered(owner(args[3]) + "\n");
  }
  return nodeProgram(args);
}

exec::Outcome FakeTarget::dpkg(const std::vector<std::string>& args) {
  if (platform_.osFamily != platform::OSFamily::kDebian ||
      args != std::vector<std::string>{"env", "DEBIAN_FRONTEND=noninteractive", "dpkg",
                                       "--force-confdef", "--force-confold", "--configure", "-a"}) {
    return unrecognised(args);
  }
  if (dpkgRepairFails) return answered("", "dpkg: error processing package mervanth-node\n", 1);
  dpkgAudit.clear();
  dpkgJournalPending = false;
  return answered("Setting up mervanth-node (1.0-1) ...\n");
}

exec::Outcome FakeTarget::unrecognised(const std::vector<std::string>& args) {
  unrecognised_.push_back(join(args, " "));
  return answered("", "fake target: unrecognised command\n", 127);
}

std::string FakeTarget::reposDir() const {
  if (platform_.osFamily == platform::OSFamily::kDebian) return "/etc/apt/sources.list.d";
  if (platform_.osFamily == platform::OSFamily::kSuse) return "/etc/zypp/repos.d";
  return "/etc/yum.repos.d";
}

exec::Outcome FakeTarget::packageCommand(const std::vector<std::string>& args) {
  std::string manager;
  if (platform_.osFamily == platform::OSFamily::kRedHat) {
    manager = platform_.distributionMajorVersion == "7" ? "yum" : "dnf";
  }
  if (platform_.osFamily == platform::OSFamily::kDebian) manager = "apt-get";
  if (platform_.osFamily == platform::OSFamily::kSuse) manager = "zypper";
  const std::string yes = manager == "zypper" ? "-n" : "-y";
  if (args[0] != manager || args.size() < 2) return unrecognised(args);

  const std::vector<std::string> refresh =
      manager == "apt-get"  ? std::vector<std::string>{"apt-get", "update", "--error-on=any"}
      : manager == "zypper" ? std::vector<std::string>{"zypper", "-n", "refresh"}
                            : std::vector<std::string>{manager, "-y", "makecache"};
  if (args == refresh) return answered("Metadata refreshed.\n");
  if (args.size() > 3 && args[1] == yes && args[2] == "install") {
    // zypper simulates with --dry-run after the verb.
    if (args[3] == "--dry-run") return install(manager, {args.begin() + 4, args.end()}, true);
    return install(manager, {args.begin() + 3, args.end()}, false);
  }
  const std::string simulate = manager == "apt-get" ? "-s" : "--assumeno";
  if (args.size() > 3 && args[1] == simulate && args[2] == "install") {
    return install(manager, {args.begin() + 3, args.end()}, true);
  }
  return unrecognised(args);
}

exec::Outcome FakeTarget::install(const std::string& manager, const std::vector<std::string>& names,
                                  bool simulate) {
  // The product's packages come only from its repository, whose address ends in .../current/<os>.
  bool productRepository = false;
  for (const auto& entry : fs::directory_iterator(hostPath(reposDir()))) {
    const std::string file = "/" + fs::relative(entry.path(), root_.path()).string();
    productRepository = productRepository || contains(read(file), "/current/");
  }
  std::vector<std::string> missing;
  for (const std::string& name : names) {
    const bool known =
        name == "expect" || name == "firewalld" ||
        (productRepository && (name == "mervanth-server" || name == "mervanth-node"));
    if (!known) {
      if (manager == "apt-get")
        return answered("", "E: Unable to locate package " + name + "\n", 100);
      if (manager == "zypper") return answered("", "No provider of '" + name + "' found.\n", 104);
      return answered("No match for argument: " + name + "\n",
                      "Error: Unable to find a match: " + name + "\n", 1);
    }
    if (!packages.contains(name)) missing.push_back(name);
  }
  if (missing.empty()) {
    if (manager == "apt-get") {
      return answered("0 upgraded, 0 newly installed, 0 to remove and 0 not upgraded.\n");
    }
    return answered("Nothing to do.\n");
  }
  if (simulate)
    return answered(fmt::format("Installing: {}\nOperation aborted.\n", join(missing, " ")));
  for (const std::string& name : missing) installPackage(name);
  return answered(fmt::format("Installing: {}\nComplete!\n", join(missing, " ")));
}

void FakeTarget::installPackage(const std::string& package) {
  packages.insert(package);
  if (package == "mervanth-server") {
    fs::create_directories(hostPath("/opt/mervanth/server"));
    if (serverHasPayara) write(kPayaraProperties, kPayaraContent);
    if (serverHasQuarkus) write(kQuarkusProperties, kQuarkusContent);
    // The first-time configuration: asks for the database password twice without echoing it and
    // appends it to the properties files that exist.
    const std::string script = fmt::format(
        "stty -echo 2>/dev/null\n"
        "printf 'Set MySQL root password: '\n"
        "IFS= read -r first || exit 1\n"
        "printf '\\nType password again: '\n"
        "IFS= read -r second || exit 1\n"
        "stty echo 2>/dev/null\n"
        "if [ \"$first\" != \"$second\" ]; then echo 'The passwords do not match.'; exit 1; fi\n"
        "payara={}\n"
        "quarkus={}\n"
        "if [ -f \"$payara\" ]; then printf 'mervanth.db.password=%s\\n' \"$first\" >> "
        "\"$payara\"; fi\n"
        "if [ -f \"$quarkus\" ]; then printf 'quarkus.datasource.password=%s\\n' \"$first\" >> "
        "\"$quarkus\"; fi\n"
        "echo; echo 'Server configured.'\n",
        exec::shellQuote(hostPath(kPayaraProperties)),
        exec::shellQuote(hostPath(kQuarkusProperties)));
    root_.writeStub("usr/bin/mervanth-server-configure", script);
  } else if (package == "mervanth-node") {
    write(nodeScriptInOlderPlace ? "/opt/mervanth/scripts/node_add_ssl_cert.sh"
                                 : "/opt/mervanth/node/scripts/node_add_ssl_cert.sh",
          "#!/bin/sh\n");
  }
}

exec::Outcome FakeTarget::rpm(const std::vector<std::string>& args) {
  if (platform_.osFamily == platform::OSFamily::kDebian) return unrecognised(args);
  if (args.size() == 5 && args[1] == "-q" && args[2] == "gpg-pubkey" && args[3] == "--qf") {
    if (rpmKeys.empty()) return answered("package gpg-pubkey is not installed\n", "", 1);
    std::string inventory;
    for (const std::string& key : rpmKeys) inventory += "key-" + key + " gpg(" + key + ")\n";
    return answered(inventory);
  }
  if (args.size() == 3 && args[1] == "--import") {
    rpmKeys.insert(args[2]);
    return answered("");
  }
  return unrecognised(args);
}

bool FakeTarget::unitKnown(const std::string& unit) const {
  return (unit == "mervanth-server" || unit == "mervanth-node" || unit == "firewalld") &&
         packages.contains(unit);
}

exec::Outcome FakeTarget::systemctl(const std::vector<std::string>& args) {
  if (args == std::vector<std::string>{"systemctl", "daemon-reload"}) {
    ++daemonReloads;
    unitsNeedingReload.clear();
    return answered("");
  }
  // systemd answers "no" also for a unit it does not know.
  if (args.size() == 5 && args[1] == "show" && args[2] == "--property=NeedDaemonReload" &&
      args[3] == "--value") {
    return answered(unitsNeedingReload.contains(args[4]) ? "yes\n" : "no\n");
  }
  if (args.size() == 4 && args[2] == "--quiet" && args[1] == "is-enabled") {
    return answered("", "", enabledUnits.contains(args[3]) ? 0 : 1);
  }
  if (args.size() == 4 && args[2] == "--quiet" && args[1] == "is-active") {
    return answered("", "", activeUnits.contains(args[3]) ? 0 : 3);
  }
  if (args.size() == 4 && args[1] == "show" &&
      args[2] == "--property=ActiveState,SubState,Result,NRestarts,ActiveEnterTimestampMonotonic") {
    return unitConditions(args[3]);
  }
  if (args.size() == 3 && args[1] == "restart" && unitKnown(args[2])) {
    ++restartedUnits[args[2]];
    automaticRestarts.erase(args[2]);
    activeUnits.insert(args[2]);
    return answered("");
  }
  if (args.size() == 3 && (args[1] == "enable" || args[1] == "start")) {
    const std::string& unit = args[2];
    if (!unitKnown(unit)) {
      return args[1] == "enable"
                 ? answered(
                       "",
                       "Failed to enable unit: Unit file " + unit + ".service does not exist.\n", 1)
                 : answered("",
                            "Failed to start " + unit + ".service: Unit " + unit +
                                ".service not found.\n",
                            5);
    }
    (args[1] == "enable" ? enabledUnits : activeUnits).insert(unit);
    return answered("");
  }
  return unrecognised(args);
}

// What systemd says of a unit: one that stays as it is, active or not, or one that died.
exec::Outcome FakeTarget::unitConditions(const std::string& unit) const {
  if (dyingUnits.contains(unit)) {
    return answered(
        "ActiveState=failed\nSubState=failed\nResult=exit-code\nNRestarts=0\n"
        "ActiveEnterTimestampMonotonic=0\n");
  }
  const bool active = activeUnits.contains(unit);
  auto restarted = restartedUnits.find(unit);
  auto crashes = automaticRestarts.find(unit);
  return answered(
      fmt::format("ActiveState={}\nSubState={}\nResult=success\nNRestarts={}\n"
                  "ActiveEnterTimestampMonotonic={}\n",
                  active ? "active" : "inactive", active ? "running" : "dead",
                  crashes == automaticRestarts.end() ? 0 : crashes->second,
                  active ? 1000 + (restarted == restartedUnits.end() ? 0 : restarted->second) : 0));
}

exec::Outcome FakeTarget::shellLine(const std::string& line, std::istream& input) {
  std::vector<std::string> words = shellWords(line);
  if (words.empty()) return answered("", "", 127);
  // IFS= read -r NAME && export NAME && exec PROGRAM...: the program runs with the first input
  // line in its environment.
  std::map<std::string, std::string> env;
  if (words.size() > 8 && words[0] == "IFS=" && words[1] == "read" && words[2] == "-r" &&
      words[4] == "&&" && words[5] == "export" && words[6] == words[3] && words[7] == "&&" &&
      words[8] == "exec") {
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
    const bool downloaded = key == "\"$db/key\"";
    return answered(
        fmt::format("key-{0} gpg({0})\n", downloaded ? option(words, "\"$db/key\"") : key));
  }
  // The signing key fetched without certificate checks and imported from a temporary file.
  if (contains(line, "curl -fsSLk -o \"$key_file\" ") && contains(line, "rpm --import")) {
    rpmKeys.insert(option(words, "\"$key_file\""));
    return answered("");
  }
  return answered("", "", 127);
}

// find PATH [-maxdepth 0] ( ! -user U -o ! -group G ) -print -quit: the first entry owned
// otherwise; the service account exists once a product package made it.
exec::Outcome FakeTarget::ownershipCheck(const std::vector<std::string>& args) {
  const std::string path = args.at(1);
  const std::string user = option(args, "-user");
  const std::string group = option(args, "-group");
  if (!exists(path)) {
    return answered("", "find: '" + path + "': No such file or directory\n", 1);
  }
  const bool accountExists =
      packages.contains("mervanth-server") || packages.contains("mervanth-node");
  if (user == "mervanth" && !accountExists) {
    return answered("", "find: 'mervanth' is not the name of a known user\n", 1);
  }
  std::vector<std::string> entries = {path};
  if (option(args, "-maxdepth") != "0" && fs::is_directory(hostPath(path))) {
    for (const auto& entry : fs::recursive_directory_iterator(hostPath(path))) {
      entries.push_back("/" + fs::relative(entry.path(), root_.path()).string());
    }
  }
  for (const std::string& entry : entries) {
    const std::vector<std::string> owned = split(owner(entry), ':');
    if ((!user.empty() && owned[0] != user) || (!group.empty() && owned[1] != group)) {
      return answered(entry + "\n");
    }
  }
  return answered("");
}

exec::Outcome FakeTarget::chown(const std::vector<std::string>& args) {
  const bool recurse = args.size() == 4 && args[1] == "-R";
  if (args.size() != (recurse ? 4u : 3u)) return unrecognised(args);
  const std::string& ownership = args[args.size() - 2];
  const std::string& path = args.back();
  const bool accountExists =
      packages.contains("mervanth-server") || packages.contains("mervanth-node");
  if (ownership != "root:root" && !(ownership == "mervanth:mervanth" && accountExists)) {
    return answered("", "chown: invalid user: '" + ownership + "'\n", 1);
  }
  if (!exists(path)) {
    return answered("", "chown: cannot access '" + path + "': No such file or directory\n", 1);
  }
  owners_[path] = ownership;
  if (recurse && fs::is_directory(hostPath(path))) {
    for (const auto& entry : fs::recursive_directory_iterator(hostPath(path))) {
      owners_["/" + fs::relative(entry.path(), root_.path()).string()] = ownership;
    }
  }
  return answered("");
}

exec::Outcome FakeTarget::opensslReq(const std::vector<std::string>& words, std::istream& input) {
  const std::string key = option(words, "-keyout");
  const std::string certificate = option(words, "-out");
  for (const std::string& output : {key, certificate}) {
    if (output.empty() || !fs::is_directory(hostPath(parentOf(output)))) {
      return answered("",
                      fmt::format("req: Can't open \"{}\" for writing, No such file or "
                                  "directory\n",
                                  output),
                      1);
    }
  }
  write(key, "-----BEGIN ENCRYPTED PRIVATE KEY-----\n-----END ENCRYPTED PRIVATE KEY-----\n");
  write(certificate, "subject=" + option(words, "-subj") + "\n");
  passwords_[key] = opensslPassword(option(words, "-passout"), input);
  return answered("", "-----\n");
}

exec::Outcome FakeTarget::opensslPkcs12(const std::vector<std::string>& words,
                                        std::istream& input) {
  const std::string certificate = option(words, "-in");
  const std::string key = option(words, "-inkey");
  const std::string bundle = option(words, "-out");
  if (!exists(certificate) || !exists(key)) {
    return answered("", "Could not open file or uri for loading certificate\n", 1);
  }
  // Read in the order openssl reads them: -passin first.
  const std::string passIn = opensslPassword(option(words, "-passin"), input);
  const std::string passOut = opensslPassword(option(words, "-passout"), input);
  if (passwords_[key] != passIn) {
    return answered("", "Could not read private key from " + key + "\nbad decrypt\n", 1);
  }
  if (bundle.empty() || !fs::is_directory(hostPath(parentOf(bundle)))) {
    return answered("", "Could not open file or uri for writing " + bundle + "\n", 1);
  }
  write(bundle, "PKCS12\n");
  passwords_[bundle] = passOut;
  aliases_[bundle] = option(words, "-name");
  return answered("");
}

exec::Outcome FakeTarget::keytool(const std::vector<std::string>& words,
                                  const std::map<std::string, std::string>& env) {
  const std::string source = option(words, "-srckeystore");
  const std::string keystore = option(words, "-destkeystore");
  const std::string storePass = keytoolPassword(words, "-storepass", env);
  if (words.size() < 2 || words[1] != "-importkeystore" ||
      option(words, "-srcstoretype") != "PKCS12") {
    return answered("", "", 127);
  }
  if (!exists(source)) {
    return answered("", "keytool error: java.io.FileNotFoundException: " + source + "\n", 1);
  }
  if (passwords_[source] != keytoolPassword(words, "-srcstorepass", env)) {
    return answered("", "keytool error: java.io.IOException: keystore password was incorrect\n", 1);
  }
  if (aliases_[source] != option(words, "-alias")) {
    return answered("", "keytool error: java.lang.Exception: Alias does not exist\n", 1);
  }
  if (storePass.size() < 6) {
    return answered("",
                    "keytool error: java.lang.Exception: Keystore password must be at least 6 "
                    "characters\n",
                    1);
  }
  if (keystore.empty() || !fs::is_directory(hostPath(parentOf(keystore)))) {
    return answered("", "keytool error: java.io.FileNotFoundException: " + keystore + "\n", 1);
  }
  write(keystore, "JKS\n");
  passwords_[keystore] = storePass;
  return answered("", "Importing keystore " + source + " to " + keystore + "...\n");
}

exec::Outcome FakeTarget::expect(std::stop_token stop, const exec::Command& command) {
  const std::vector<std::string>& args = command.args;
  if (!packages.contains("expect")) return notFound(args[0]);
  if (args.size() != 3 || args[1] != "-c") return unrecognised(args);
  // The real interpreter, finding the host's programs first.
  const char* path = std::getenv("PATH");
  exec::Command real{
      args, "", {{"PATH", hostPath("/usr/bin") + ":" + (path ? path : "")}}, command.standardInput};
  return exec::LocalExecutor().run(stop, real);
}

exec::Outcome FakeTarget::firewall(const std::vector<std::string>& args) {
  if (args.size() < 4 || args[1].find_first_not_of("0123456789") != std::string::npos) {
    return unrecognised(args);
  }
  if (args[2] == "busctl") return busctl(args);
  if (args[2] != "firewall-cmd") return unrecognised(args);
  if (!packages.contains("firewalld")) {
    return answered(
        "", "timeout: failed to run command 'firewall-cmd': No such file or directory\n", 127);
  }
  const std::vector<std::string> rest(args.begin() + 3, args.end());
  const bool running = activeUnits.contains("firewalld");
  if (rest == std::vector<std::string>{"--state"}) {
    return running ? answered("running\n") : answered("not running\n", "", 252);
  }
  if (!running) return answered("", "FirewallD is not running\n", 252);
  if (rest == std::vector<std::string>{"--reload"}) {
    runtimeRules = permanentRules;
    return answered("success\n");
  }
  if (rest.size() == 2 && rest[0] == "--zone=public" && rest[1].starts_with("--query-")) {
    return runtimeRules.contains(rest[1].substr(8)) ? answered("yes\n") : answered("no\n", "", 1);
  }
  if (rest.size() == 3 && rest[0] == "--permanent" && rest[1] == "--zone=public" &&
      rest[2].starts_with("--query-")) {
    return permanentRules.contains(rest[2].substr(8)) ? answered("yes\n") : answered("no\n", "", 1);
  }
  if (rest.size() == 3 && rest[0] == "--zone=public" && rest[1].starts_with("--add-") &&
      rest[2] == "--permanent") {
    permanentRules.insert(rest[1].substr(6));
    return answered("success\n");
  }
  return unrecognised(args);
}

exec::Outcome FakeTarget::busctl(const std::vector<std::string>& args) {
  if (!hasBusctl) {
    return answered("", "timeout: failed to run command 'busctl': No such file or directory\n",
                    127);
  }
  const std::string bus = "org.fedoraproject.FirewallD1";
  const std::string object = "/org/fedoraproject/FirewallD1";
  const std::string storedZone = object + "/config/zone/6";
  if (args.size() < 6 || args[3] != "--auto-start=no" || args[4] != "--json=short") {
    return unrecognised(args);
  }
  const std::vector<std::string> rest(args.begin() + 5, args.end());
  const bool running = packages.contains("firewalld") && activeUnits.contains("firewalld");
  if (rest == std::vector<std::string>{"get-property", bus, object, bus, "state"}) {
    if (running)
      return answered(R"({"type":"s","data":"RUNNING"})"
                      "\n");
    return answered("",
                    "Failed to get property state on interface " + bus + ": The name " + bus +
                        " was not provided by any .service files\n",
                    1);
  }
  if (rest.size() < 5 || rest[0] != "call" || rest[1] != bus) return unrecognised(args);
  if (!running) return answered("", "Call failed: Name \"" + bus + "\" does not exist\n", 1);
  const std::string& path = rest[2];
  const std::string& method = rest[4];
  const std::vector<std::string> typed(rest.begin() + 5, rest.end());
  const auto boolean = [](bool value) {
    return answered(value ? R"({"type":"b","data":[true]})"
                            "\n"
                          : R"({"type":"b","data":[false]})"
                            "\n");
  };
  // The rule as the firewall-cmd options name it: "port=8181/tcp", "rich-rule=<rule>".
  const auto ruleOf = [&](std::size_t first) {
    if (method.ends_with("Port")) {
      return "port=" + typed[first] + "/" + typed[first + 1];
    }
    return "rich-rule=" + typed[first];
  };
  if (path == object && rest[3] == bus + ".zone" && typed.size() >= 3) {
    if (typed[1] != "public")
      return answered("", "Call failed: INVALID_ZONE: " + typed[1] + "\n", 1);
    return boolean(runtimeRules.contains(ruleOf(2)));
  }
  if (path == object + "/config" && method == "getZoneByName" && typed.size() == 2) {
    if (typed[1] != "public")
      return answered("", "Call failed: INVALID_ZONE: " + typed[1] + "\n", 1);
    return answered(R"({"type":"o","data":[")" + storedZone +
                    R"("]})"
                    "\n");
  }
  if (path == storedZone && rest[3] == bus + ".config.zone" && typed.size() >= 2) {
    const std::string rule = ruleOf(1);
    if (method.starts_with("query")) return boolean(permanentRules.contains(rule));
    if (!permanentRules.insert(rule).second) {
      return answered("", "Call failed: ALREADY_ENABLED: " + rule.substr(rule.find('=') + 1) + "\n",
                      1);
    }
    return answered("");
  }
  if (path == object && rest[3] == bus && method == "reload" && typed.empty()) {
    runtimeRules = permanentRules;
    return answered("");
  }
  return unrecognised(args);
}

bool FakeTarget::hasProgram(const std::string& program) const {
  if (program == "mervanth-node-configure" || program == "mervanth") {
    return packages.contains("mervanth-node");
  }
  return program.starts_with("/") && exists(program);
}

exec::Outcome FakeTarget::nodeProgram(const std::vector<std::string>& args) {
  const std::string& program = args.front();
  const bool known = program == "mervanth-node-configure" || program == "mervanth" ||
                     program.ends_with("/node_add_ssl_cert.sh");
  if (!known) return unrecognised(args);
  if (!hasProgram(program)) return notFound(program);
  if (program == "mervanth-node-configure" && args.size() == 1) {
    write(kNodeLog, "Node configured\n");
    return answered("Node configured\n");
  }
  if (program.ends_with("/node_add_ssl_cert.sh") && args.size() == 3 && args[2] == "8181") {
    if (!importedCertificates.insert(args[1]).second) {
      return answered("keytool error: java.lang.Exception: Certificate not imported, alias <" +
                          args[1] + "> already exists\n",
                      "", 1);
    }
    return answered("Certificate was added to keystore\n");
  }
  if (program == "mervanth" && args.size() == 7 && args[1] == "node" && args[2] == "-r") {
    if (!registeredNodes.insert(args[3]).second) {
      return answered("ERROR: DB_ENTITY_ALREADY_EXISTS: node " + args[3] + "\n");
    }
    return answered("Node " + args[3] + " registered with " + args[5] + "\n");
  }
  return unrecognised(args);
}

}  // namespace qel::testing
