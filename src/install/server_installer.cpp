#include "install/server_installer.h"

#include <array>
#include <climits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "exec/quoting.h"
#include "files/local_file_system.h"
#include "files/remembering_file_system.h"
#include "install/firewall/firewall.h"
#include "install/mandatory_variables.h"
#include "install/package_database.h"
#include "install/package_rollback.h"
#include "install/product_package.h"
#include "install/product_repository.h"
#include "install/server_api.h"
#include "install/service_steps.h"
#include "platform/family_traits.h"
#include "trace/masked_line.h"
#include "util/strings.h"

namespace qel::install {
namespace {

constexpr std::string_view kPayaraProperties = "/opt/mervanth/payara.properties";
constexpr std::string_view kQuarkusProperties = "/opt/mervanth/server/quarkus.properties";
constexpr std::string_view kInstallDir = "/opt/mervanth";
constexpr std::string_view kServiceAccount = "mervanth";
constexpr std::string_view kKeyAlias = "mervanth";
constexpr std::size_t kLongestStorePass = 1023;
constexpr const char* kInstallStep = "Install the Server";

// The value of a certificate verification switch: on unless the operator turned it off.
bool verifyCerts(const config::Vars& vars, const std::string& name) {
  return vars.boolDefault(name, true);
}

Change fromCommand(const modules::CommandChange& run) {
  return {.changed = run.changed, .error = run.error};
}

// A package manager that filters packages by modularity leaves MariaDB's out unless the repository
// is exempt from it.
bool needsModuleHotfixes(const Context& ctx) {
  if (!ctx.vars.boolean("mariadb_add_repo")) return false;
  const platform::FamilyTraits* family = platform::familyTraits(ctx.platform.osFamily);
  return family && family->modularityFromMajor &&
         detail::majorAtLeast(ctx.platform.distributionMajorVersion, *family->modularityFromMajor);
}

// Written in the form the module_hotfixes step leaves behind when hotfixes is set, so that step
// and this one both find their work done on the next run instead of undoing each other.
Error addMariaDBRepoFile(Context& ctx, bool hotfixes, bool repoVerify, bool keyVerify) {
  const config::Vars& vars = ctx.vars;
  modules::YumRepositorySpec spec{
      .name = "MariaDB",
      .description = "MariaDB repository",
      .baseURL = vars.string("mariadb_repo_url"),
      .gpgKey = vars.string("mariadb_repo_gpg_key"),
      .gpgCheck = true,
      .reposDir = vars.string("package_repos_dir"),
      .insecureSkipTLSVerify = !repoVerify,
  };
  if (hotfixes) spec.extraOptions = {{"module_hotfixes", "1"}};
  Error error = ctx.step("Add MariaDB repository",
                         [&] { return ctx.modules.yumRepository.apply(ctx.stop, spec); });
  if (error) return error;
  return ctx.step("Import MariaDB repository key", [&] {
    return ctx.modules.rpmKey.importWithOptions(ctx.stop, vars.string("mariadb_repo_gpg_key"),
                                                !keyVerify);
  });
}

Error addMariaDBAptSource(Context& ctx) {
  const std::string source =
      fmt::format("deb [trusted=yes] {} {} main", ctx.vars.string("mariadb_repo_url"),
                  ctx.vars.string("mariadb_distro_release"));
  return ctx.step("Add MariaDB repository",
                  [&] { return ctx.modules.aptRepository.apply(ctx.stop, source); });
}

Error addMariaDBRepository(Context& ctx) {
  const config::Vars& vars = ctx.vars;
  if (!vars.boolean("mariadb_add_repo")) return {};
  const bool repoVerify = verifyCerts(vars, "mariadb_repo_validate_certs");
  const bool keyVerify = verifyCerts(vars, "mariadb_repo_gpg_key_validate_certs");
  // An address may carry the mirror's user name and password, which no report shows.
  const std::string shownURL = trace::maskUrlUserInfo(vars.string("mariadb_repo_url"));
  ctx.note(fmt::format("MariaDB repo URL: {}", shownURL), {{"mariadb_repo_url", shownURL}});
  ctx.note(fmt::format("MariaDB repo validate certs: {}", repoVerify));
  ctx.note(fmt::format("MariaDB repo GPG key validate certs: {}", keyVerify));

  const bool hotfixes = needsModuleHotfixes(ctx);
  // An unknown family gets no MariaDB repository: the product repository, next, stops its run.
  const platform::FamilyTraits* family = platform::familyTraits(ctx.platform.osFamily);
  if (!family) return {};
  Error error;
  switch (family->packageFormat) {
    case platform::PackageFormat::kRpm:
      error = addMariaDBRepoFile(ctx, hotfixes, repoVerify, keyVerify);
      break;
    case platform::PackageFormat::kDeb:
      error = addMariaDBAptSource(ctx);
      break;
  }
  if (error || !hotfixes) return error;
  return ctx.step("Enable MariaDB module_hotfixes", [&] {
    return ctx.modules.iniFile.set(ctx.stop, vars.string("package_repos_dir") + "/MariaDB.repo",
                                   "MariaDB", "module_hotfixes", "1");
  });
}

Error installPackages(Context& ctx) {
  Error error = repairPackageDatabase(ctx);
  if (error) return error;
  error = ctx.routineStep("Refresh package metadata",
                          [&] { return ctx.modules.package.refresh(ctx.stop, ctx.platform); });
  if (error) return error;
  error = ctx.step("Install expect and firewalld", [&] {
    return ctx.modules.package.apply(ctx.stop, ctx.platform, {"expect", "firewalld"}, "latest");
  });
  if (error) return error;
  return installProductPackage(ctx, kInstallStep, productPackageOf(config::ComponentName::kServer));
}

// Whether the product's configuration program still has to run: true when an existing properties
// file lacks its database password line. A failed test of either file is returned as it is.
Expected<bool> shouldConfigureServer(Context& ctx, const modules::LineInFileModule& lines,
                                     bool payara, bool quarkus) {
  struct PasswordProbe {
    bool present;
    std::string_view path;
    std::string_view regexp;
  };
  const std::array<PasswordProbe, 2> probes = {
      PasswordProbe{payara, kPayaraProperties, R"(^[^#]*mervanth\.db\.password=.*)"},
      PasswordProbe{quarkus, kQuarkusProperties, R"(^quarkus\.datasource\.password=.*)"},
  };
  bool configure = false;
  for (const PasswordProbe& probe : probes) {
    if (!probe.present) continue;
    // In check mode "changed" means that a matching line is there to be removed.
    Change found = lines.apply(ctx.stop, {.path = std::string(probe.path),
                                          .regexp = std::string(probe.regexp),
                                          .line = "",
                                          .state = "absent",
                                          .checkMode = true});
    if (found.error) return fail(found.error);
    configure = configure || !found.changed;
  }
  return configure;
}

// Changed when the configuration program ran, which writes the properties files.
Change configureServer(Context& ctx, const modules::LineInFileModule& lines, bool payara,
                       bool quarkus) {
  Expected<bool> needed = shouldConfigureServer(ctx, lines, payara, quarkus);
  if (!needed) return {.error = needed.error()};
  if (!*needed) return {};
  return {.changed = true, .error = ctx.step("Configure the Server", [&] {
            return fromCommand(ctx.modules.command.shell(ctx.stop, detail::serverConfigureScript(),
                                                         "/usr/bin/expect", {},
                                                         ctx.vars.string("db_pass") + "\n"));
          })};
}

// One key-material command: skipped once its marker file exists, so an existing key, bundle or
// keystore is never replaced. The store password reaches the tools on their standard input, one
// line for each time a tool reads it, never on a command line that every user of the target can
// read.
struct KeyMaterialStep {
  std::string step;
  std::string name;
  std::vector<std::string> words;
  std::string marker;
  int passwordLines;
};

// keytool reads a password from its own environment (":env"), which only its owner can read; the
// shell puts it there from its standard input. keytool's prompts would read standard input too,
// but in an order that depends on the keystores and with a retry that reads the next line.
constexpr std::string_view kKeytoolPassword = "QEL_STORE_PASS";

std::vector<KeyMaterialStep> keyMaterialSteps(const config::Vars& vars) {
  using exec::quoted;
  const std::string key = vars.string("ssl_key");
  const std::string certificate = vars.string("ssl_crt");
  const std::string bundle = vars.string("ssl_p12");
  const std::string keystore = vars.string("ssl_keystore");
  const std::string alias(kKeyAlias);
  const std::string password(kKeytoolPassword);
  return {
      {"SSL - generate key and certificate",
       "openssl req",
       {"openssl", "req", "-x509", "-newkey", "rsa:4096", "-keyout", quoted(key), "-out",
        quoted(certificate), "-days", "3650", "-subj", quoted("/CN=" + vars.string("server_fqdn")),
        "-passout", "stdin"},
       key,
       1},
      // openssl reads one line for each option when both name standard input, -passin first.
      {"SSL - create PKCS12 bundle",
       "openssl pkcs12",
       {"openssl", "pkcs12", "-export", "-in", quoted(certificate), "-inkey", quoted(key), "-out",
        quoted(bundle), "-name", alias, "-passin", "stdin", "-passout", "stdin"},
       bundle,
       2},
      {"SSL - create keystore",
       "keytool importkeystore",
       {"IFS=",
        "read",
        "-r",
        password,
        "&&",
        "export",
        password,
        "&&",
        "exec",
        "keytool",
        "-importkeystore",
        "-destkeystore",
        quoted(keystore),
        "-srckeystore",
        quoted(bundle),
        "-srcstoretype",
        "PKCS12",
        "-alias",
        alias,
        "-noprompt",
        "-srcstorepass:env",
        password,
        "-storepass:env",
        password},
       keystore,
       1},
  };
}

// Changed when any of the key-material commands ran.
Change createKeyMaterial(Context& ctx) {
  const std::string storePass = ctx.vars.string("ssl_store_pass");
  bool made = false;
  for (const KeyMaterialStep& material : keyMaterialSteps(ctx.vars)) {
    std::string input;
    for (int line = 0; line < material.passwordLines; ++line) input += storePass + "\n";
    Error error = ctx.step(material.step, [&] {
      Change ran = fromCommand(ctx.modules.command.run(
          ctx.stop, material.name, exec::shellCommand(join(material.words, " ")), material.marker,
          {}, std::move(input)));
      made = made || ran.changed;
      return ran;
    });
    if (error) return {.error = error};
  }
  return {.changed = made};
}

Error pointAtKeystore(Context& ctx, const modules::LineInFileModule& lines,
                      const std::string& stepName, std::string_view path, const std::string& key) {
  modules::LineInFileOptions options{
      .path = std::string(path),
      .regexp = "^#?(" + key + "=.*)",
      .line = key + "=" + ctx.vars.string("ssl_keystore"),
      .state = "",
      .checkMode = false,
  };
  return ctx.step(stepName, [&] { return lines.apply(ctx.stop, options); });
}

Error updateKeystorePaths(Context& ctx, const modules::LineInFileModule& lines, bool payara,
                          bool quarkus) {
  if (payara) {
    Error error = pointAtKeystore(ctx, lines, "SSL - update keystore path (Payara)",
                                  kPayaraProperties, "javax.net.ssl.keyStore");
    if (error) return error;
  }
  if (!quarkus) return {};
  return pointAtKeystore(ctx, lines, "SSL - update keystore path (Quarkus)", kQuarkusProperties,
                         "quarkus.http.ssl.certificate.key-store-file");
}

// The password probes and the keystore path steps look at the same properties files. The keystore
// steps reuse what the probes read unless a step in between ran a program on the target, which may
// have rewritten them.
Error configureWithKeystore(Context& ctx, bool payara, bool quarkus) {
  auto properties = std::make_shared<files::RememberingFileSystem>(
      files::fileSystemOrLocal(ctx.modules.lineInFile.fs));
  modules::LineInFileModule lines = ctx.modules.lineInFile;
  lines.fs = properties;
  Change configured = configureServer(ctx, lines, payara, quarkus);
  if (configured.error) return configured.error;
  Change material = createKeyMaterial(ctx);
  if (material.error) return material.error;
  if (configured.changed || material.changed) properties->forget();
  return updateKeystorePaths(ctx, lines, payara, quarkus);
}

// The Server loads its package's programs, its configuration and its key material when it starts.
ServiceSteps serverService() {
  return {.unit = "mervanth-server",
          .startStep = "Start and enable mervanth-server",
          .restartStep = "Restart mervanth-server",
          .gateStep = "Check that mervanth-server stays up",
          .restartTriggers = {kInstallStep, "Configure the Server",
                              "SSL - generate key and certificate", "SSL - create PKCS12 bundle",
                              "SSL - create keystore", "SSL - update keystore path (Payara)",
                              "SSL - update keystore path (Quarkus)"}};
}

Error startServices(Context& ctx, const PackageRollback& rollback) {
  Error error = ctx.step("Changing ownership of the files", [&] {
    return ctx.modules.file.chown(ctx.stop, std::string(kInstallDir), std::string(kServiceAccount),
                                  std::string(kServiceAccount), true);
  });
  if (error) return error;
  error = rollback.afterFailedStart(ctx, serverService(), startService(ctx, serverService()));
  if (error) return error;
  return ctx.step("Start and enable firewalld", [&] {
    return ctx.modules.systemd.apply(ctx.stop, "firewalld", true, "started", true);
  });
}

// The passwords typed into programs on the target travel as lines of their standard input, so a
// line break would cut them short; openssl reads at most 1023 bytes of a line. A terminal takes a
// carriage return for a line end too.
Error refuseUndeliverablePasswords(const config::Vars& vars) {
  const std::pair<std::string, std::string_view> lineEnds[] = {{"db_pass", "\r\n"},
                                                               {"ssl_store_pass", "\n"}};
  for (const auto& [name, ends] : lineEnds) {
    if (vars.string(name).find_first_of(ends) != std::string::npos) {
      return Error(
          fmt::format("{} contains a line break, which would end the password early", name));
    }
  }
  if (vars.string("ssl_store_pass").size() > kLongestStorePass) {
    return Error(fmt::format("ssl_store_pass is longer than the {} bytes that openssl reads",
                             kLongestStorePass));
  }
  return {};
}

}  // namespace

Error ServerInstaller::run(Context& ctx) const {
  if (!ctx.vars.isDefined("server_fqdn")) ctx.setVar("server_fqdn", ctx.platform.nodename);
  // An empty admin password would be set on the Server as it is, and the keystore has no built-in
  // password to fall back on.
  if (Error error = requireVariables(ctx.vars, {"admin_pass", "ssl_store_pass"})) return error;
  if (Error error = refuseUndeliverablePasswords(ctx.vars)) return error;
  // Masked in the trace also where no variable name announces it.
  exec::traceOrNone(ctx.debug)->addSecret(ctx.vars.string("ssl_store_pass"));
  const std::string fqdn = ctx.vars.string("server_fqdn");
  ctx.record("server", "server_fqdn", fqdn);
  ctx.note(fmt::format("Server FQDN: {}", fqdn), {{"server_fqdn", fqdn}});

  if (Error error = addMariaDBRepository(ctx)) return error;
  if (Error error = addMervanthRepo(ctx)) return error;
  Expected<PackageRollback> rollback =
      PackageRollback::before(ctx, productPackageOf(config::ComponentName::kServer));
  if (!rollback) return rollback.error();
  if (Error error = installPackages(ctx)) return error;
  if (Error error = rollback->installed(ctx, kInstallStep)) return error;
  // Both files are looked at once, right after the package is in place.
  Expected<bool> payara = ctx.modules.stat.exists(ctx.stop, std::string(kPayaraProperties));
  if (!payara) return payara.error();
  Expected<bool> quarkus = ctx.modules.stat.exists(ctx.stop, std::string(kQuarkusProperties));
  if (!quarkus) return quarkus.error();
  if (Error error = configureWithKeystore(ctx, *payara, *quarkus)) return error;
  if (Error error = startServices(ctx, *rollback)) return error;
  if (Error error = configureFirewall(ctx)) return error;
  if (Error error = changeAdminPassword(ctx)) return error;
  ctx.record("server", "admin_pass", ctx.vars.string("admin_pass"));
  return {};
}

namespace detail {

bool majorAtLeast(std::string_view text, int minimum) {
  std::size_t at = 0;
  while (at < text.size() && isSpace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long number = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // Past INT_MAX the exact value no longer matters for a comparison with an int.
    if (number <= INT_MAX) number = number * 10 + (text[at] - '0');
  }
  return (negative ? -number : number) >= minimum;
}

std::string serverConfigureScript() {
  // The password comes in on the interpreter's standard input and is substituted once, as a
  // value: no character of it is read as a command, a variable or an option.
  return "set timeout 60\n"
         "gets stdin password\n"
         "spawn mervanth-server-configure\n"
         "expect \"Set MySQL root password: \"\n"
         "send -- \"$password\\n\"\n"
         "expect \"Type password again: \"\n"
         "send -- \"$password\\n\"\n"
         "expect eof\n"
         "exit 0\n";
}

}  // namespace detail

}  // namespace qel::install
