#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "config/target.h"
#include "config/vars.h"
#include "exec/command.h"
#include "exec/connect_retry_executor.h"
#include "exec/shared_connections.h"
#include "exec/ssh_executor.h"
#include "exec/trace_sink.h"
#include "modules/change_record.h"
#include "platform/platform_info.h"
#include "util/cancel.h"
#include "util/error.h"
#include "util/file_system.h"

namespace qel::run {

// An open target, through which the components of one deployment reach it: its command runner and
// file access (both traced), whether it is reached over SSH, and its platform facts.
struct TargetConnection {
  std::shared_ptr<exec::Executor> exec;
  std::shared_ptr<FileSystem> fs;
  bool remote = false;
  platform::PlatformInfo platform;
  // Where the target's changes are recorded; null when nobody asked to see them.
  std::shared_ptr<modules::ChangeRecorder> changes{};
};

// How a target's commands reach it: started on this host, one ssh client each (sharing a master
// connection or not), or through one session shell.
enum class Reach { kLocal, kClientPerCommand, kSessionShell };

// How the commands of a target with these connection variables reach it; an unsupported
// connection counts as ssh.
Reach reachOf(const config::Vars& vars);

// Whether a target with these connection variables is reached over SSH (qeli_connection "ssh",
// absent or empty); an unsupported connection is not.
bool reachedOverSSH(const config::Vars& vars);

// Opens the target named name from its connection variables (qeli_connection "local" or "ssh",
// absent or empty meaning "ssh") and gathers its facts. In a dry run the target's runner and file
// access are the dry-run ones: queries, reads and the facts reach the target, nothing else does.
//
// An SSH target with qeli_ssh_multiplex gets its connection from connections, which all its
// commands then share, as one client per command ("master") or through one session
// shell (any true value); without connections every command connects on its own. The commands
// start only until stop.stop and run until they end or stop.kill. The first contact with an SSH
// target is tried again as qeli_connect_retries and qeli_connect_retry_pause say while its client
// cannot connect, each retry told to onRetry (which may be null).
Expected<TargetConnection> openTarget(
    StopStages stop, const std::string& name, const config::Vars& vars, bool dryRun,
    const std::shared_ptr<exec::TraceSink>& debug, exec::SharedConnections* connections = nullptr,
    const std::function<void(const exec::ConnectRetry&)>& onRetry = nullptr);

// Refuses an SSH target whose host or user ssh would read as an option (a leading "-"), or that
// holds whitespace or a control character, or whose connection retries are no whole number of at
// least 0 or whose pause between them is no duration; the error names the target and the
// variable. Targets reached otherwise pass. openTarget checks this too; the run checks every target
// before it starts any.
Error checkConnectionValues(const std::string& name, const config::Vars& vars);

// Whether the target is elevated without a sudo password of its own.
bool lacksElevatePassword(const config::Target& target);

// How the first contact with a target is tried again: qeli_connect_retries (2 when not set) after
// a pause of qeli_connect_retry_pause (2 seconds when not set), doubling; the error names the
// variable.
Expected<exec::ConnectRetries> connectRetriesOf(const config::Vars& vars);

// The SSH settings of the target named name. Only the target's own resolved variables count:
// defaults and settings files never change where the installer connects.
exec::SSHConfig sshConfig(const std::string& name, const config::Vars& vars);

// Pieces open to the tests.
namespace detail {

// The first value that is not blank, as written (untrimmed); the empty text when all are blank.
std::string firstNonEmpty(std::initializer_list<std::string_view> values);

}  // namespace detail

}  // namespace qel::run
