#include "app/deployment_run.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <map>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "app/target_connection.h"
#include "config/deployment.h"
#include "config/vars_file.h"
#include "exec/local_file_system.h"
#include "exec/shared_connections.h"
#include "exec/text_debugger.h"
#include "install/modules.h"
#include "install/node_installer.h"
#include "install/platform_defaults.h"
#include "install/server_installer.h"
#include "util/path.h"
#include "util/system_error.h"

namespace qel::app {

namespace {

// The file access reports a missing file with a bare sentinel; the operator needs to know which
// file it was.
Error namingMissingFile(const Error& error, const std::string& path) {
  return error.is(kFileNotFound) ? Error::wrap("open " + path, error) : error;
}

Expected<std::string> executablePath() {
  std::string path(256, '\0');
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) {
      return fail(Error::wrap("resolve installer executable",
                              systemError("readlink /proc/self/exe", errno)));
    }
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

Expected<std::string> givenOrBesideExecutable(const std::string& given,
                                              std::string (*forExecutable)(const std::string&)) {
  if (!given.empty()) return given;
  Expected<std::string> executable = executablePath();
  if (!executable) return executable;
  return forExecutable(*executable);
}

// Hands the context to the installer of the component.
Error runComponent(config::ComponentName component, install::Context& context) {
  switch (component) {
    case config::ComponentName::kNode:
      return install::NodeInstaller().run(context);
    case config::ComponentName::kServer:
      return install::ServerInstaller().run(context);
  }
  return Error(fmt::format("unsupported component {}", config::toString(component)));
}

class DeploymentRun {
 public:
  DeploymentRun(std::stop_token stop, const Options& options)
      : stop_(std::move(stop)),
        options_(options),
        out_(options.out != nullptr ? *options.out : std::cout),
        debug_(options.debug ? std::make_shared<exec::TextDebugger>(options.out)
                             : exec::debugOrNoop(nullptr)) {}

  Error run() {
    Expected<std::string> deploymentPath = detail::resolveDeploymentPath(options_.deploymentPath);
    if (!deploymentPath) return deploymentPath.error();
    deploymentPath_ = std::move(*deploymentPath);
    configFS_ = exec::fileSystemOrLocal(options_.configFS);
    Expected<config::Config> config = config::loadFS(stop_, *configFS_, deploymentPath_);
    if (!config) return namingMissingFile(config.error(), deploymentPath_);
    Expected<std::string> defaultsDir = detail::resolveDefaultsDir(options_.defaultsDir);
    if (!defaultsDir) return defaultsDir.error();
    defaultsDir_ = std::move(*defaultsDir);

    for (const config::Deployment& deployment : config->deployments) {
      Expected<std::vector<config::Target>> targets = config->targetsFor(deployment.targets);
      if (!targets) return targets.error();
      for (const config::Target& target : *targets) {
        if (Error error = runTarget(deployment, target)) return error;
      }
    }
    return {};
  }

 private:
  Error runTarget(const config::Deployment& deployment, const config::Target& target) {
    Expected<TargetRuntime> runtime =
        targetRuntime(stop_, target.name, target.vars, options_.dryRun, debug_, &connections_);
    if (!runtime) return runtime.error();
    for (const config::ComponentSpec& spec : deployment.components) {
      if (Error error = runComponentOn(spec, target, *runtime)) return error;
    }
    return {};
  }

  Error runComponentOn(const config::ComponentSpec& spec, const config::Target& target,
                       const TargetRuntime& runtime) {
    Expected<config::ComponentName> component = config::parseComponentName(spec.name);
    if (!component) return component.error();
    Expected<config::Vars> vars = componentVars(*component, spec, target, runtime.platform);
    if (!vars) return vars.error();
    install::applyPlatformDefaults(*component, *vars, runtime.platform);

    install::Context context{
        .stop = stop_,
        .targetName = target.name,
        .platform = runtime.platform,
        .vars = std::move(*vars),
        .modules =
            install::newModules(runtime.exec, runtime.fs, options_.dryRun, runtime.remote, debug_),
        .results = results_,
        .apiAttempts = options_.apiAttempts,
        .apiDelay = options_.apiDelay,
        .dryRun = options_.dryRun,
        .debug = debug_,
        .out = &out_,
    };
    std::string name(config::toString(*component));
    fmt::print(out_, "\nCOMPONENT [{} on {}]\n", name, target.name);
    debug_->component(name, target.name, install::varsMap(context.vars));
    return runComponent(*component, context);
  }

  // The layers from lowest to highest: defaults file, facts, target variables, settings file.
  Expected<config::Vars> componentVars(config::ComponentName component,
                                       const config::ComponentSpec& spec,
                                       const config::Target& target,
                                       const platform::PlatformInfo& facts) {
    Expected<const config::Vars*> defaults = defaultsFor(component);
    if (!defaults) return fail(defaults.error());
    config::Vars vars = (*defaults)->clone();
    vars.merge(facts.vars());
    vars.merge(target.vars);
    if (!spec.settingsFile.empty()) {
      std::string path = detail::resolveRelative(deploymentPath_, spec.settingsFile);
      Expected<config::Vars> settings = config::loadVarsFS(stop_, *configFS_, path);
      if (!settings) return fail(namingMissingFile(settings.error(), path));
      vars.merge(*settings);
    }
    return vars;
  }

  Expected<const config::Vars*> defaultsFor(config::ComponentName component) {
    auto cached = defaults_.find(component);
    if (cached != defaults_.end()) return &cached->second;
    std::string name(config::toString(component));
    std::string path = path::join(defaultsDir_, name + ".yml");
    Expected<config::Vars> vars = config::loadVarsFS(stop_, *configFS_, path);
    if (!vars) {
      return fail(Error::wrap("load defaults for component " + name,
                              namingMissingFile(vars.error(), path)));
    }
    return &defaults_.emplace(component, std::move(*vars)).first->second;
  }

  std::stop_token stop_;
  const Options& options_;
  std::ostream& out_;
  std::shared_ptr<exec::Debugger> debug_;
  std::shared_ptr<FileSystem> configFS_;
  std::string deploymentPath_;
  std::string defaultsDir_;
  std::map<config::ComponentName, config::Vars> defaults_;
  std::shared_ptr<install::Results> results_ = std::make_shared<install::Results>();
  // Closes the shared SSH connections when the run ends, however it ends.
  exec::SharedConnections connections_;
};

}  // namespace

Error run(std::stop_token stop, const Options& options) {
  return DeploymentRun(std::move(stop), options).run();
}

namespace detail {

Expected<std::string> resolveDeploymentPath(const std::string& path) {
  return givenOrBesideExecutable(path, deploymentPathForExecutable);
}

Expected<std::string> resolveDefaultsDir(const std::string& dir) {
  return givenOrBesideExecutable(dir, defaultsDirForExecutable);
}

std::string deploymentPathForExecutable(const std::string& executable) {
  return path::join(path::dir(executable), "deployment.yml");
}

std::string defaultsDirForExecutable(const std::string& executable) {
  return path::join(path::dir(executable), "defaults");
}

std::string resolveRelative(const std::string& base, const std::string& path) {
  if (path::isAbsolute(path)) return path;
  return path::join(path::dir(base), path);
}

}  // namespace detail

}  // namespace qel::app
