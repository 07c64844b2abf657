#include "app/deployment_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "app/progress_line.h"
#include "app/recap.h"
#include "app/run_ledger.h"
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

// The names of every deployment's targets in file order, repeats included.
std::vector<std::string> plannedTargets(const config::Config& config) {
  std::vector<std::string> names;
  for (const config::Deployment& deployment : config.deployments) {
    names.insert(names.end(), deployment.targets.begin(), deployment.targets.end());
  }
  return names;
}

// Every target's host and user, before any target is reached. A deployment whose targets do not
// resolve fails when the run reaches it.
Error checkConnections(const config::Config& config) {
  for (const config::Deployment& deployment : config.deployments) {
    Expected<std::vector<config::Target>> targets = config.targetsFor(deployment.targets);
    if (!targets) continue;
    for (const config::Target& target : *targets) {
      if (Error error = checkConnectionValues(target.name, target.vars)) return error;
    }
  }
  return {};
}

// Where one target's report and trace go, and what counts its steps.
struct TargetOutput {
  std::ostream& out;
  std::shared_ptr<exec::Debugger> debug;
  std::shared_ptr<RunLedger::TargetRun> steps;
};

class DeploymentRun {
 public:
  DeploymentRun(std::stop_token stop, const Options& options)
      : stop_(std::move(stop)),
        options_(options),
        out_(options.out != nullptr ? options.out : &std::cout) {}

  Error run() {
    Expected<std::string> deploymentPath = detail::resolveDeploymentPath(options_.deploymentPath);
    if (!deploymentPath) return deploymentPath.error();
    deploymentPath_ = std::move(*deploymentPath);
    configFS_ = exec::fileSystemOrLocal(options_.configFS);
    Expected<config::Config> config = config::loadFS(stop_, *configFS_, deploymentPath_);
    if (!config) return namingMissingFile(config.error(), deploymentPath_);
    if (Error error = checkConnections(*config)) return error;
    Expected<std::string> defaultsDir = detail::resolveDefaultsDir(options_.defaultsDir);
    if (!defaultsDir) return defaultsDir.error();
    defaultsDir_ = std::move(*defaultsDir);

    RunLedger ledger(plannedTargets(*config));
    ledger_ = &ledger;
    std::optional<ReportWithProgress> withProgress;
    if (options_.progressLine) {
      withProgress.emplace(*out_, STDERR_FILENO, [this, &ledger] {
        return ledger.status(RunLedger::Clock::now(), grouped_);
      });
    }
    report_ = withProgress ? &withProgress->stream() : out_;
    Error error = runDeployments(*config);
    fmt::print(*report_, "{}", formatRecap(ledger.summaries()));
    report_->flush();
    return error;
  }

 private:
  Error runDeployments(const config::Config& config) {
    for (const config::Deployment& deployment : config.deployments) {
      if (halted()) break;
      Expected<std::vector<config::Target>> targets = config.targetsFor(deployment.targets);
      if (!targets) {
        noteFailure(targets.error());
        break;
      }
      runDeployment(deployment, *targets);
    }
    std::lock_guard lock(mutex_);
    return firstError_;
  }

  // Starts the targets in list order, up to the deployment's parallel count at once, and returns
  // when every one that started has ended.
  void runDeployment(const config::Deployment& deployment,
                     const std::vector<config::Target>& targets) {
    grouped_ = deployment.maxParallel() > 1;
    std::size_t next = 0;
    auto claim = [&]() -> const config::Target* {
      std::lock_guard lock(mutex_);
      if (halted() || next == targets.size()) return nullptr;
      return &targets[next++];
    };
    auto work = [&] {
      while (const config::Target* target = claim()) runTargetEntry(deployment, *target);
    };
    std::vector<std::jthread> workers;
    const std::size_t count = std::min(deployment.maxParallel(), targets.size());
    for (std::size_t i = 0; count > 1 && i < count; ++i) {
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        // The system refuses more threads: the workers there are take the remaining targets.
        break;
      }
    }
    if (workers.empty()) work();
  }

  void runTargetEntry(const config::Deployment& deployment, const config::Target& target) {
    std::ostringstream block;
    std::ostream& out = grouped_ ? block : *report_;
    TargetOutput output{
        .out = out,
        .debug = options_.debug ? std::make_shared<exec::TextDebugger>(&out, secrets_)
                                : exec::debugOrNoop(nullptr),
        .steps = ledger_->start(target.name),
    };
    bool stopped = false;
    Error error = runTarget(deployment, target, output, stopped);
    output.steps->finish(
        error ? (stop_.stop_requested() ? TargetEnding::kCancelled : TargetEnding::kFailed)
              : (stopped ? TargetEnding::kStopped : TargetEnding::kCompleted));
    if (error) noteFailure(std::move(error));
    if (grouped_) {
      std::lock_guard lock(outputMutex_);
      fmt::print(*report_, "{}", block.str());
      report_->flush();
    }
  }

  // Runs the deployment's components on target until one fails or the run is halted; stopped
  // tells that a component was left out for the halt.
  Error runTarget(const config::Deployment& deployment, const config::Target& target,
                  const TargetOutput& output, bool& stopped) {
    Expected<TargetRuntime> runtime = targetRuntime(stop_, target.name, target.vars,
                                                    options_.dryRun, output.debug, &connections_);
    if (!runtime) return runtime.error();
    for (const config::ComponentSpec& spec : deployment.components) {
      if (halted()) {
        stopped = true;
        return {};
      }
      if (Error error = runComponentOn(spec, target, *runtime, output)) return error;
    }
    return {};
  }

  Error runComponentOn(const config::ComponentSpec& spec, const config::Target& target,
                       const TargetRuntime& runtime, const TargetOutput& output) {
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
        .modules = install::newModules(runtime.exec, runtime.fs, options_.dryRun, runtime.remote,
                                       output.debug),
        .results = results_,
        .steps = output.steps,
        .apiAttempts = options_.apiAttempts,
        .apiDelay = options_.apiDelay,
        .dryRun = options_.dryRun,
        .debug = output.debug,
        .out = &output.out,
    };
    std::string name(config::toString(*component));
    fmt::print(output.out, "\nCOMPONENT [{} on {}]\n", name, target.name);
    output.debug->component(name, target.name, install::varsMap(context.vars));
    install::Results::Running running(*results_, name, target.name);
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
    std::lock_guard lock(defaultsMutex_);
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

  bool halted() const { return failed_ || stop_.stop_requested(); }

  void noteFailure(Error error) {
    std::lock_guard lock(mutex_);
    if (failed_) return;
    firstError_ = std::move(error);
    failed_ = true;
  }

  std::stop_token stop_;
  const Options& options_;
  std::ostream* out_;
  // out_, or the stream that erases the progress line before it writes to out_.
  std::ostream* report_ = nullptr;
  RunLedger* ledger_ = nullptr;
  // Whether the running deployment runs targets side by side, each one's report kept together.
  std::atomic<bool> grouped_ = false;
  std::shared_ptr<exec::LearnedSecrets> secrets_ = std::make_shared<exec::LearnedSecrets>();
  std::shared_ptr<FileSystem> configFS_;
  std::string deploymentPath_;
  std::string defaultsDir_;
  std::mutex defaultsMutex_;
  std::map<config::ComponentName, config::Vars> defaults_;
  std::shared_ptr<install::Results> results_ = std::make_shared<install::Results>();
  std::mutex mutex_;
  std::atomic<bool> failed_ = false;
  Error firstError_;
  // Keeps the blocks of targets that end at the same moment apart.
  std::mutex outputMutex_;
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
