#include "install/modules.h"

#include "exec/local_file_system.h"

namespace qel::install {

Modules newModules(std::shared_ptr<exec::Executor> exec, std::shared_ptr<FileSystem> fs,
                   bool dryRun, bool remote, std::shared_ptr<exec::Debugger> debug,
                   std::stop_token kill) {
  if (!fs) fs = std::make_shared<exec::LocalFileSystem>();
  Modules modules;
  modules.exec = exec;
  modules.package = {.exec = exec, .debug = debug, .dryRun = dryRun};
  modules.yumRepository = {.dryRun = dryRun, .fs = fs, .debug = debug};
  modules.aptRepository = {.dryRun = dryRun, .fs = fs, .debug = debug};
  modules.rpmKey = {.exec = exec, .debug = debug, .dryRun = dryRun};
  modules.iniFile = {.dryRun = dryRun, .fs = fs, .debug = debug};
  modules.lineInFile = {.dryRun = dryRun, .fs = fs, .debug = debug};
  modules.file = {.exec = exec, .fs = fs, .dryRun = dryRun, .debug = debug};
  modules.command = {.exec = exec, .fs = fs, .debug = debug};
  modules.systemd = {.exec = exec, .debug = debug};
  modules.uri = {
      .exec = exec, .remote = remote, .dryRun = dryRun, .debug = debug, .kill = std::move(kill)};
  modules.stat = {.fs = fs, .debug = debug};
  return modules;
}

}  // namespace qel::install
