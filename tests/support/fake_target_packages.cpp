// The package managers (apt-get, dnf, yum, zypper), dpkg and rpm of the fake target, and what
// its packages lay down.

#include "support/fake_target.h"

#include <filesystem>

#include <fmt/format.h>

#include "exec/quoting.h"
#include "support/fake_target_replies.h"
#include "util/strings.h"

namespace qel::testing {

using namespace fake_target;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPayaraProperties = "/opt/mervanth/payara.properties";
constexpr std::string_view kQuarkusProperties = "/opt/mervanth/server/quarkus.properties";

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

}  // namespace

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

}  // namespace qel::testing
