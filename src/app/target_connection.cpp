#include "app/target_connection.h"

#include "exec/debug_executor.h"
#include "exec/debug_file_system.h"
#include "exec/local_executor.h"
#include "exec/local_file_system.h"
#include "exec/remote_file_system.h"
#include "platform/platform_facts.h"
#include "util/strings.h"

namespace qel::app {

namespace {

TargetRuntime localRuntime(bool dryRun, const std::shared_ptr<exec::Debugger>& debug,
                           platform::PlatformInfo facts) {
  return {
      .exec = std::make_shared<exec::DebugExecutor>(
          "local", std::make_shared<exec::LocalExecutor>(dryRun), debug),
      .fs =
          std::make_shared<exec::DebugFileSystem>(std::make_shared<exec::LocalFileSystem>(), debug),
      .remote = false,
      .platform = std::move(facts),
  };
}

Expected<TargetRuntime> sshRuntime(std::stop_token stop, const std::string& name,
                                   const config::Vars& vars, bool dryRun,
                                   const std::shared_ptr<exec::Debugger>& debug,
                                   exec::SharedConnections* connections) {
  // The probe never runs dry: facts and file contents are needed to plan a dry run at all.
  exec::SSHConfig probeConfig = detail::sshConfig(name, vars, false);
  exec::SSHConfig runnerConfig = detail::sshConfig(name, vars, dryRun);
  if (probeConfig.multiplex && connections != nullptr) {
    Expected<std::string> controlPath = connections->controlPath(probeConfig);
    if (!controlPath) {
      return fail(Error::wrap("share ssh connection to " + name, controlPath.error()));
    }
    probeConfig.controlPath = runnerConfig.controlPath = *controlPath;
  }
  auto probe = std::make_shared<exec::SSHExecutor>(std::move(probeConfig), nullptr, debug);
  Expected<platform::PlatformInfo> facts = platform::gatherPlatformInfo(stop, *probe);
  if (!facts) return fail(Error::wrap("collect platform info for " + name, facts.error()));
  return TargetRuntime{
      .exec = std::make_shared<exec::DebugExecutor>(
          "ssh", std::make_shared<exec::SSHExecutor>(std::move(runnerConfig), nullptr, debug),
          debug),
      .fs = std::make_shared<exec::DebugFileSystem>(std::make_shared<exec::RemoteFileSystem>(probe),
                                                    debug),
      .remote = true,
      .platform = std::move(*facts),
  };
}

}  // namespace

Expected<TargetRuntime> targetRuntime(std::stop_token stop, const std::string& name,
                                      const config::Vars& vars, bool dryRun,
                                      const std::shared_ptr<exec::Debugger>& debug,
                                      exec::SharedConnections* connections) {
  std::string connection = vars.string("qeli_connection");
  if (connection.empty()) connection = "ssh";
  if (connection == "local") {
    Expected<platform::PlatformInfo> facts =
        platform::OSReleasePlatformInfoProvider{}.platformInfo();
    if (!facts) return fail(facts.error());
    return localRuntime(dryRun, debug, std::move(*facts));
  }
  if (connection == "ssh") return sshRuntime(stop, name, vars, dryRun, debug, connections);
  return fail(Error("target " + name + " uses unsupported qeli_connection=" + connection));
}

namespace detail {

exec::SSHConfig sshConfig(const std::string& name, const config::Vars& vars, bool dryRun) {
  std::string host = vars.string("qeli_host");
  return {
      .host = host.empty() ? name : host,
      .user = vars.string("qeli_user"),
      .port = vars.string("qeli_port"),
      .privateKeyFile = firstNonEmpty(
          {vars.string("qeli_ssh_private_key_file"), vars.string("qeli_private_key_file")}),
      .sshExecutable = firstNonEmpty({vars.string("qeli_ssh_executable"), "ssh"}),
      .sshArgs = vars.string("qeli_ssh_args"),
      .commonArgs = vars.string("qeli_ssh_common_args"),
      .extraArgs = vars.string("qeli_ssh_extra_args"),
      .password = firstNonEmpty(
          {vars.string("qeli_password"), vars.string("qeli_ssh_pass"), vars.string("qeli_pass")}),
      .elevate = vars.boolean("qeli_elevate"),
      .runAsUser = firstNonEmpty({vars.string("qeli_run_as_user"), "root"}),
      .dryRun = dryRun,
      .multiplex = vars.boolean("qeli_ssh_multiplex"),
  };
}

// Callers pass views of temporary strings that live only until the end of their full expression,
// so the result must be a copy and not a view. {"  ", " a "} gives " a ".
std::string firstNonEmpty(std::initializer_list<std::string_view> values) {
  for (std::string_view value : values) {
    if (!trimSpace(value).empty()) return std::string(value);
  }
  return {};
}

}  // namespace detail

}  // namespace qel::app
