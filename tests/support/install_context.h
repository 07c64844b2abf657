#pragma once

// Contexts for installer tests: a component on a FakeTarget with the variables the deployment run
// would hand it, and the Server's API served by the HTTPS test server.

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "config/component_name.h"
#include "config/vars.h"
#include "config/vars_file.h"
#include "exec/debug_executor.h"
#include "exec/dry_run_executor.h"
#include "exec/trace_sink.h"
#include "files/debug_file_system.h"
#include "files/dry_run_file_system.h"
#include "files/local_file_system.h"
#include "files/remote_file_system.h"
#include "install/component_vars.h"
#include "install/context.h"
#include "install/modules.h"
#include "output/report_writer.h"
#include "support/error_matchers.h"
#include "support/fake_target.h"
#include "support/https_server.h"

namespace qel::testing {

// The variables a deployment run would hand component on platform: the shipped defaults file,
// then vars in the place of the target's variables, with no settings file.
inline config::Vars componentVars(config::ComponentName component,
                                  const platform::PlatformInfo& platform,
                                  const config::Vars& vars) {
  files::LocalFileSystem files;
  Expected<config::Vars> defaults =
      config::loadVarsFS({}, files, install::defaultsFileOf(QEL_SOURCE_DIR "/defaults", component));
  EXPECT_THAT(defaults, Succeeded());
  return install::componentVars(component, {.defaults = defaults ? *defaults : config::Vars(),
                                            .platform = platform,
                                            .target = vars,
                                            .settings = config::Vars()});
}

// Sends ctx's steps and notes to out as the run's report prints them.
inline void reportTo(install::Context& ctx, std::ostream& out) {
  ctx.events = std::make_shared<output::ReportWriter>(out);
}

// A Context for component on target, its report going to out. A dry run gets the dry-run runner
// and file access; with a trace, commands and file operations are traced as the deployment run
// traces them; with a recorder, the steps' changes are recorded.
inline install::Context fakeContext(FakeTarget& target, config::ComponentName component,
                                    const config::Vars& vars, std::ostream& out,
                                    bool dryRun = false,
                                    std::shared_ptr<exec::TraceSink> debug = nullptr,
                                    std::shared_ptr<modules::ChangeRecorder> changes = nullptr) {
  install::Context ctx;
  ctx.target.name = target.platform().hostname;
  ctx.component = std::string(config::toString(component));
  ctx.platform = target.platform();
  ctx.vars = componentVars(component, target.platform(), vars);
  // The fake's units stay as they are, so a health gate needs no more than a few samples.
  if (!ctx.vars.isDefined("qeli_health_wait")) ctx.vars.set("qeli_health_wait", "10ms");
  ctx.healthPause = std::chrono::milliseconds(5);
  std::shared_ptr<exec::Executor> executor = target.executor();
  std::shared_ptr<FileSystem> files = target.fileSystem();
  if (dryRun) executor = std::make_shared<exec::DryRunExecutor>(executor);
  if (debug) {
    executor = std::make_shared<exec::DebugExecutor>("local", executor, debug);
    files = std::make_shared<files::DebugFileSystem>(files, debug);
  }
  if (dryRun) files = std::make_shared<files::DryRunFileSystem>(files);
  ctx.modules = install::newModules(executor, files, false, debug, std::move(changes));
  ctx.results = std::make_shared<install::Results>();
  ctx.apiAttempts = 1;
  ctx.debug = std::move(debug);
  reportTo(ctx, out);
  return ctx;
}

// The fake's files, except that the existence test of one path runs `test -e` through the fake's
// command runner, as on an SSH target, where a connection that drops makes ssh end with 255.
class ConnectionDropsOnExistenceTest final : public FileSystem {
 public:
  ConnectionDropsOnExistenceTest(FakeTarget& target, std::string path)
      : files_(target.fileSystem()), remote_(target.executor()), path_(std::move(path)) {
    target.answer("test", {{"", "Connection to backup1 closed by remote host.\r\n", 255}, {}});
  }

  Expected<std::string> readFile(std::stop_token stop, const std::string& path) override {
    return files_->readFile(stop, path);
  }
  Error writeFile(std::stop_token stop, const std::string& path, std::string_view data,
                  FileMode mode) override {
    return files_->writeFile(stop, path, data, mode);
  }
  Error mkdirAll(std::stop_token stop, const std::string& path, FileMode mode) override {
    return files_->mkdirAll(stop, path, mode);
  }
  Expected<bool> exists(std::stop_token stop, const std::string& path) override {
    return path == path_ ? remote_.exists(stop, path) : files_->exists(stop, path);
  }

 private:
  std::shared_ptr<FileSystem> files_;
  files::RemoteFileSystem remote_;
  std::string path_;
};

// Gives the existence tests of ctx's installer the file access above.
inline void dropConnectionOnExistenceTest(install::Context& ctx, FakeTarget& target,
                                          std::string path) {
  auto files = std::make_shared<ConnectionDropsOnExistenceTest>(target, std::move(path));
  ctx.modules.stat.fs = files;
  ctx.modules.command.fs = files;
}

// The Server's API (tests/support/fake_server_api.py) on loopback, its admin password starting as
// kInitialAdminPassword.
class FakeServerAPI {
 public:
  static constexpr const char* kInitialAdminPassword = "initial-admin";

  FakeServerAPI() : server_(QEL_SOURCE_DIR "/tests/support/fake_server_api.py") {}
  std::string baseURL() const { return server_.url(""); }
  const HttpsServer& server() const { return server_; }

 private:
  HttpsServer server_;
};

}  // namespace qel::testing
