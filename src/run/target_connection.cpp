#include "run/target_connection.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "exec/debug_executor.h"
#include "exec/dry_run_executor.h"
#include "exec/local_executor.h"
#include "exec/session_executor.h"
#include "exec/stop_gate_executor.h"
#include "files/debug_file_system.h"
#include "files/dry_run_file_system.h"
#include "files/local_file_system.h"
#include "files/remote_file_system.h"
#include "platform/platform_facts.h"
#include "util/duration.h"
#include "util/format.h"
#include "util/strings.h"

namespace qel::run {

namespace {

using namespace std::chrono_literals;

constexpr int kConnectRetries = 2;
constexpr std::chrono::milliseconds kConnectRetryPause = 2s;

std::string connectionOf(const config::Vars& vars) {
  std::string connection = vars.string("qeli_connection");
  return connection.empty() ? "ssh" : connection;
}

// What is wrong with a host or user value for ssh's command line; empty when nothing is.
std::string_view connectionValueFault(std::string_view value) {
  if (value.starts_with('-')) return "starts with \"-\", which ssh would read as an option";
  bool unfit = std::ranges::any_of(value, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7f;
  });
  return unfit ? "contains whitespace or a control character" : "";
}

// "master" shares the connection between the commands' clients; any true value runs the commands
// in one session shell over it.
exec::Multiplex multiplexOf(const config::Vars& vars) {
  if (vars.string("qeli_ssh_multiplex") == "master") return exec::Multiplex::kMaster;
  return vars.boolean("qeli_ssh_multiplex") ? exec::Multiplex::kSession : exec::Multiplex::kOff;
}

// Commands start only until the run's stop and run until they end or kill.
std::shared_ptr<exec::Executor> gated(std::shared_ptr<exec::Executor> executor,
                                      std::stop_token kill) {
  return std::make_shared<exec::StopGateExecutor>(std::move(executor), std::move(kill));
}

// The one place where a dry run is decided: its commands other than queries are only described
// and its writes left out, whichever module asks for them. Reads and queries reach the target.
std::shared_ptr<exec::Executor> dryRunIfAsked(std::shared_ptr<exec::Executor> executor,
                                              bool dryRun) {
  if (!dryRun) return executor;
  return std::make_shared<exec::DryRunExecutor>(std::move(executor));
}

std::shared_ptr<FileSystem> dryRunIfAsked(std::shared_ptr<FileSystem> files, bool dryRun) {
  if (!dryRun) return files;
  return std::make_shared<files::DryRunFileSystem>(std::move(files));
}

// The target's command runner and file access over executor, traced. The trace shows each command
// a dry run describes, and none of the writes it leaves out.
TargetConnection connectionOver(const std::string& kind, std::shared_ptr<exec::Executor> executor,
                                std::shared_ptr<FileSystem> files, bool dryRun,
                                const std::shared_ptr<exec::TraceSink>& debug,
                                platform::PlatformInfo facts) {
  return {
      .exec = std::make_shared<exec::DebugExecutor>(
          kind, dryRunIfAsked(std::move(executor), dryRun), debug),
      .fs =
          dryRunIfAsked(std::make_shared<files::DebugFileSystem>(std::move(files), debug), dryRun),
      .remote = kind == "ssh",
      .platform = std::move(facts),
  };
}

Expected<TargetConnection> openSSHTarget(const StopStages& stop, const std::string& name,
                                         const config::Vars& vars, bool dryRun,
                                         const std::shared_ptr<exec::TraceSink>& debug,
                                         exec::SharedConnections* connections,
                                         exec::ConnectRetries retries) {
  exec::SSHConfig config = sshConfig(name, vars);
  if (config.multiplex != exec::Multiplex::kOff && connections != nullptr) {
    Expected<std::string> controlPath = connections->controlPath(config);
    if (!controlPath) {
      return fail(Error::wrap("share ssh connection to " + name, controlPath.error()));
    }
    config.controlPath = *controlPath;
  }
  std::shared_ptr<exec::Executor> target;
  if (config.multiplex == exec::Multiplex::kSession && !config.controlPath.empty()) {
    auto session = std::make_shared<exec::RemoteSession>(config, debug);
    target = std::make_shared<exec::SessionExecutor>(std::move(config), session, debug);
  } else {
    target = std::make_shared<exec::SSHExecutor>(std::move(config), nullptr, debug);
  }
  target = std::make_shared<exec::ConnectRetryExecutor>(gated(std::move(target), stop.kill),
                                                        std::move(retries));
  // The facts are gathered untraced, and for real in a dry run too.
  Expected<platform::PlatformInfo> facts = platform::gatherPlatformInfo(stop.stop, *target);
  if (!facts) return fail(Error::wrap("collect platform info for " + name, facts.error()));
  auto files = std::make_shared<files::RemoteFileSystem>(target);
  return connectionOver("ssh", std::move(target), std::move(files), dryRun, debug,
                        std::move(*facts));
}

}  // namespace

Error checkConnectionValues(const std::string& name, const config::Vars& vars) {
  if (connectionOf(vars) != "ssh") return {};
  const std::string host = vars.string("qeli_host");
  if (host.empty()) {
    if (std::string_view fault = connectionValueFault(name); !fault.empty()) {
      return Error(
          fmt::format("target {} has no qeli_host, and its name, the host to connect to, {}",
                      quote(name), fault));
    }
  }
  for (std::string_view variable : {"qeli_host", "qeli_user"}) {
    const std::string value = vars.string(std::string(variable));
    if (std::string_view fault = connectionValueFault(value); !fault.empty()) {
      return Error(fmt::format("target {}: {} {} {}", quote(name), variable, quote(value), fault));
    }
  }
  if (Expected<exec::ConnectRetries> retries = connectRetriesOf(vars); !retries) {
    return Error::wrap("target " + quote(name), retries.error());
  }
  return {};
}

Expected<exec::ConnectRetries> connectRetriesOf(const config::Vars& vars) {
  exec::ConnectRetries retries{.retries = kConnectRetries, .pause = kConnectRetryPause};
  if (vars.isDefined("qeli_connect_retries")) {
    const std::string text = vars.string("qeli_connect_retries");
    const char* end = text.data() + text.size();
    auto [stopped, failed] = std::from_chars(text.data(), end, retries.retries);
    if (failed != std::errc() || stopped != end || retries.retries < 0) {
      return fail(Error(
          fmt::format("qeli_connect_retries {} is no whole number of at least 0", quote(text))));
    }
  }
  if (vars.isDefined("qeli_connect_retry_pause")) {
    const std::string text = vars.string("qeli_connect_retry_pause");
    Expected<std::chrono::milliseconds> pause = parseDuration(text);
    if (!pause) {
      return fail(Error::wrap("qeli_connect_retry_pause " + quote(text), pause.error()));
    }
    retries.pause = *pause;
  }
  return retries;
}

Reach reachOf(const config::Vars& vars) {
  if (connectionOf(vars) == "local") return Reach::kLocal;
  return multiplexOf(vars) == exec::Multiplex::kSession ? Reach::kSessionShell
                                                        : Reach::kClientPerCommand;
}

bool lacksElevatePassword(const config::Target& target) {
  return target.vars.boolean("qeli_elevate") &&
         trimSpace(target.vars.string("qeli_elevate_password")).empty();
}

bool reachedOverSSH(const config::Vars& vars) { return connectionOf(vars) == "ssh"; }

Expected<TargetConnection> openTarget(
    StopStages stop, const std::string& name, const config::Vars& vars, bool dryRun,
    const std::shared_ptr<exec::TraceSink>& debug, exec::SharedConnections* connections,
    const std::function<void(const exec::ConnectRetry&)>& onRetry) {
  if (Error error = checkConnectionValues(name, vars)) return fail(error);
  const std::string connection = connectionOf(vars);
  if (connection == "local") {
    Expected<platform::PlatformInfo> facts =
        platform::OSReleasePlatformInfoProvider{}.platformInfo();
    if (!facts) return fail(facts.error());
    return connectionOver("local", gated(std::make_shared<exec::LocalExecutor>(), stop.kill),
                          std::make_shared<files::LocalFileSystem>(), dryRun, debug,
                          std::move(*facts));
  }
  if (connection == "ssh") {
    Expected<exec::ConnectRetries> retries = connectRetriesOf(vars);
    if (!retries) return fail(Error::wrap("target " + quote(name), retries.error()));
    retries->onRetry = onRetry;
    return openSSHTarget(stop, name, vars, dryRun, debug, connections, std::move(*retries));
  }
  return fail(Error("target " + name + " uses unsupported qeli_connection=" + connection));
}

exec::SSHConfig sshConfig(const std::string& name, const config::Vars& vars) {
  std::string host = vars.string("qeli_host");
  return {
      .host = host.empty() ? name : host,
      .user = vars.string("qeli_user"),
      .port = vars.string("qeli_port"),
      .privateKeyFile = detail::firstNonEmpty(
          {vars.string("qeli_ssh_private_key_file"), vars.string("qeli_private_key_file")}),
      .sshExecutable = detail::firstNonEmpty({vars.string("qeli_ssh_executable"), "ssh"}),
      .sshArgs = vars.string("qeli_ssh_args"),
      .commonArgs = vars.string("qeli_ssh_common_args"),
      .extraArgs = vars.string("qeli_ssh_extra_args"),
      .password = detail::firstNonEmpty(
          {vars.string("qeli_password"), vars.string("qeli_ssh_pass"), vars.string("qeli_pass")}),
      .elevate = vars.boolean("qeli_elevate"),
      .elevatePassword = vars.string("qeli_elevate_password"),
      .runAsUser = detail::firstNonEmpty({vars.string("qeli_run_as_user"), "root"}),
      .elevatePerCommand = vars.boolean("qeli_elevate_per_command"),
      .multiplex = multiplexOf(vars),
  };
}

namespace detail {

std::string firstNonEmpty(std::initializer_list<std::string_view> values) {
  for (std::string_view value : values) {
    if (!trimSpace(value).empty()) return std::string(value);
  }
  return {};
}

}  // namespace detail

}  // namespace qel::run
