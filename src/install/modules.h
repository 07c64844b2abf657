#pragma once

#include <memory>
#include <stop_token>

#include "exec/command.h"
#include "exec/trace_sink.h"
#include "modules/command_module.h"
#include "modules/file_module.h"
#include "modules/ini_file_module.h"
#include "modules/line_in_file_module.h"
#include "modules/package_module.h"
#include "modules/repository_module.h"
#include "modules/rpm_key_module.h"
#include "modules/systemd_module.h"
#include "modules/uri_module.h"
#include "util/file_system.h"

namespace qel::install {

// The task modules bound to one target: its command runner and file access (the dry-run ones in a
// dry run), the run's trace and the recorder of the target's changes.
struct Modules {
  std::shared_ptr<exec::Executor> exec;
  // Null when nobody asked to see the changes.
  std::shared_ptr<modules::ChangeRecorder> changes;
  modules::PackageModule package;
  modules::YumRepositoryModule yumRepository;
  modules::AptRepositoryModule aptRepository;
  modules::RPMKeyModule rpmKey;
  modules::IniFileModule iniFile;
  modules::LineInFileModule lineInFile;
  modules::FileModule file;
  modules::CommandModule command;
  modules::SystemdModule systemd;
  modules::URIModule uri;
  modules::StatModule stat;
};

// A null file access means the local file system; a null recorder records nothing. kill ends the
// HTTP requests this process makes itself; the executor keeps its own.
Modules newModules(std::shared_ptr<exec::Executor> exec, std::shared_ptr<FileSystem> fs,
                   bool remote, std::shared_ptr<exec::TraceSink> debug,
                   std::shared_ptr<modules::ChangeRecorder> changes = nullptr,
                   std::stop_token kill = {});

}  // namespace qel::install
