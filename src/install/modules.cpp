#include "install/modules.h"

#include "files/local_file_system.h"

namespace qel::install {

Modules newModules(std::shared_ptr<exec::Executor> exec, std::shared_ptr<FileSystem> fs,
                   bool remote, std::shared_ptr<exec::TraceSink> debug,
                   std::shared_ptr<modules::ChangeRecorder> changes, std::stop_token kill) {
  if (!fs) fs = std::make_shared<files::LocalFileSystem>();
  Modules modules;
  modules.exec = exec;
  modules.changes = changes;
  modules.package = {.exec = exec, .debug = debug, .changes = changes};
  modules.yumRepository = {.fs = fs, .debug = debug, .changes = changes};
  modules.aptRepository = {.fs = fs, .debug = debug, .changes = changes};
  modules.rpmKey = {.exec = exec, .debug = debug, .changes = changes};
  modules.iniFile = {.fs = fs, .debug = debug, .changes = changes};
  modules.lineInFile = {.fs = fs, .debug = debug, .changes = changes};
  modules.file = {.exec = exec, .fs = fs, .debug = debug, .changes = changes};
  modules.command = {.exec = exec, .fs = fs, .debug = debug, .changes = changes};
  modules.systemd = {.exec = exec, .debug = debug, .changes = changes};
  modules.uri = {.exec = exec, .remote = remote, .debug = debug, .kill = std::move(kill)};
  modules.stat = {.fs = fs, .debug = debug};
  return modules;
}

}  // namespace qel::install
