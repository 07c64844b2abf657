#include "install/node_installer.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "install/mandatory_variables.h"
#include "install/package_database.h"
#include "install/package_rollback.h"
#include "install/product_package.h"
#include "install/product_repository.h"
#include "install/service_steps.h"
#include "util/strings.h"

namespace qel::install {
namespace {

constexpr std::string_view kConfigureLog = "/opt/mervanth/node/mervanth-node-configure.log";
constexpr std::string_view kImportScript = "/opt/mervanth/node/scripts/node_add_ssl_cert.sh";
constexpr std::string_view kOlderImportScript = "/opt/mervanth/scripts/node_add_ssl_cert.sh";
constexpr std::string_view kServerAPIPort = "8181";
constexpr const char* kInstallStep = "Install the Node";

// Whether the registration tool's output reports a failure.
bool containsError(std::string_view output) { return contains(output, "ERROR"); }

// The address that a Server installed earlier in this run recorded; the entry is never created.
std::string recordedServerAddress(const Context& ctx) {
  if (!ctx.results) return {};
  std::optional<config::Vars> server = ctx.results->recorded("server");
  return server ? server->string("server_fqdn") : std::string();
}

// A Server that runs beside this Node records its address while it is being installed, so what
// the results hold then is not a Server that is ready, and may be another Server's.
Error serverRunningBeside(const Context& ctx) {
  if (!ctx.results) return {};
  std::vector<std::string> servers = ctx.results->runningOn("server");
  if (servers.empty()) return {};
  return Error(fmt::format(
      "mandatory variable server_fqdn is not defined, and the Server of this run on {} is still "
      "being installed beside this Node: install the Server in an earlier deployment",
      fmt::join(servers, ", ")));
}

// The Node loads its package's programs, its configuration, the Server's certificate and its
// registration when it starts.
ServiceSteps nodeService() {
  return {.unit = "mervanth-node",
          .startStep = "Start and enable the Node service",
          .restartStep = "Restart the Node service",
          .gateStep = "Check that the Node service stays up",
          .restartTriggers = {kInstallStep, "Configure the Node",
                              "SSL - import the Server certificate", "Register the Node"}};
}

Error installNode(Context& ctx) {
  Error error = repairPackageDatabase(ctx);
  if (error) return error;
  error = ctx.routineStep("Refresh package metadata",
                          [&] { return ctx.modules.package.refresh(ctx.stop, ctx.platform); });
  if (error) return error;
  error = installProductPackage(ctx, kInstallStep, productPackageOf(config::ComponentName::kNode));
  if (error) return error;
  error = ctx.step("Create staging space directory", [&] {
    return ctx.modules.file.directory(ctx.stop, "/mervanth_data", "mervanth", "mervanth", false);
  });
  if (error) return error;
  // The configuration program leaves its log behind; from then on the Node counts as configured.
  Expected<bool> configured = ctx.modules.stat.exists(ctx.stop, std::string(kConfigureLog));
  if (!configured) return configured.error();
  if (*configured) return {};
  return ctx.step("Configure the Node", [&] {
    modules::CommandChange run = ctx.modules.command.run(ctx.stop, "mervanth-node-configure",
                                                         {"mervanth-node-configure"}, "", {});
    return Change{.changed = run.changed, .error = run.error};
  });
}

Error joinServer(Context& ctx) {
  // Both run the product's programs, which ask the Server and change the Node's trust store and the
  // Server's list of Nodes; nothing can ask them what they would do.
  if (ctx.dryRun()) {
    ctx.skippedInDryRun("SSL - import the Server certificate");
    ctx.skippedInDryRun("Register the Node");
    return {};
  }
  const std::string fqdn = ctx.vars.string("server_fqdn");
  Expected<bool> current = ctx.modules.stat.exists(ctx.stop, std::string(kImportScript));
  if (!current) return current.error();
  const std::string script =
      *current ? std::string(kImportScript) : std::string(kOlderImportScript);
  Error error = ctx.step("SSL - import the Server certificate", [&] {
    return detail::certificateImportOutcome(ctx.modules.command.run(
        ctx.stop, "node_add_ssl_cert", {script, fqdn, std::string(kServerAPIPort)}, "", {}));
  });
  if (error) return error;
  return ctx.step("Register the Node", [&] {
    return detail::registrationOutcome(ctx.modules.command.run(
        ctx.stop, "mervanth node register",
        {"mervanth", "node", "-r", ctx.vars.string("node_name"), ctx.vars.string("admin_user"),
         fmt::format("https://{}:{}/api", fqdn, kServerAPIPort), ctx.vars.string("admin_pass")},
        "", {}));
  });
}

}  // namespace

Error NodeInstaller::run(Context& ctx) const {
  if (!ctx.vars.isDefined("server_fqdn")) {
    if (Error error = serverRunningBeside(ctx)) return error;
    std::string recorded = recordedServerAddress(ctx);
    if (!recorded.empty()) ctx.setVar("server_fqdn", recorded);
  }
  if (Error error = requireVariables(ctx.vars, {"server_fqdn", "admin_user", "admin_pass"})) {
    return error;
  }
  if (!ctx.vars.isDefined("node_name")) ctx.setVar("node_name", ctx.platform.hostname);
  const std::string server = ctx.vars.string("server_fqdn");
  const std::string node = ctx.vars.string("node_name");
  ctx.note(fmt::format("Server FQDN: {}, Node name: {}", server, node),
           {{"server_fqdn", server}, {"node_name", node}});

  if (Error error = addMervanthRepo(ctx)) return error;
  Expected<PackageRollback> rollback =
      PackageRollback::before(ctx, productPackageOf(config::ComponentName::kNode));
  if (!rollback) return rollback.error();
  if (Error error = installNode(ctx)) return error;
  if (Error error = rollback->installed(ctx, kInstallStep)) return error;
  if (Error error = joinServer(ctx)) return error;
  return rollback->afterFailedStart(ctx, nodeService(), startService(ctx, nodeService()));
}

namespace detail {

Change certificateImportOutcome(const modules::CommandChange& run) {
  const exec::Result& result = run.result;
  const bool added = contains(result.standardOutput, "Certificate was added to keystore");
  if (result.exitCode == 0 || contains(result.standardOutput, "already exists")) {
    return {.changed = added};
  }
  return {.changed = added,
          .error = Error(fmt::format("certificate import failed: {}{}", result.standardOutput,
                                     result.standardError))};
}

Change registrationOutcome(const modules::CommandChange& run) {
  const std::string& output = run.result.standardOutput;
  if (!containsError(output)) return {.changed = true, .error = run.error};
  if (contains(output, "DB_ENTITY_ALREADY_EXISTS")) return {.error = run.error};
  return {.error = Error(fmt::format("node registration failed: {}", output))};
}

}  // namespace detail

}  // namespace qel::install
