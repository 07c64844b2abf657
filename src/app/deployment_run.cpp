#include "app/deployment_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/progress_line.h"
#include "app/report_writer.h"
#include "app/run_ledger.h"
#include "app/target_connection.h"
#include "config/deployment.h"
#include "config/vars_file.h"
#include "exec/learning_debugger.h"
#include "exec/local_file_system.h"
#include "exec/shared_connections.h"
#include "exec/text_debugger.h"
#include "install/modules.h"
#include "install/node_installer.h"
#include "install/platform_defaults.h"
#include "install/run_event_fan_out.h"
#include "install/server_installer.h"
#include "util/cancel.h"
#include "util/path.h"
#include "util/sha256.h"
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

// A command killed because the run was interrupted ends like any failed command; the message then
// also says that the run was cancelled.
Error noteCancellation(Error error, const std::stop_token& stop) {
  if (!stop.stop_requested() || error.is(kCancelled)) return error;
  // An interrupted run never reports success, even when the steps after the signal only described
  // their work (a dry run) or tolerated the failure.
  if (!error) return kCancelled;
  return Error::wrap(error.message(), kCancelled);
}

// The deployment file as given, made absolute against the current directory.
std::string absolutePath(const std::string& path) {
  if (path::isAbsolute(path)) return path;
  std::error_code failed;
  const std::filesystem::path current = std::filesystem::current_path(failed);
  return failed ? path : path::join(current.string(), path);
}

class DeploymentRun {
 public:
  DeploymentRun(StopStages stop, const Options& options)
      : stop_(std::move(stop)),
        options_(options),
        out_(options.out != nullptr ? options.out : &std::cout),
        secrets_(options.secrets ? options.secrets : std::make_shared<exec::LearnedSecrets>()) {}

  RunOutcome run() {
    std::optional<ReportWithProgress> withProgress;
    if (options_.progressLine) {
      withProgress.emplace(*out_, STDERR_FILENO,
                           [this] { return ledger_->status(RunLedger::Clock::now(), grouped_); });
    }
    report_ = std::make_shared<ReportWriter>(withProgress ? withProgress->stream() : *out_);
    events_->add(ledger_);
    events_->add(report_);
    for (const auto& reader : options_.readers) events_->add(reader);

    bool fileRead = false;
    Error error;
    {
      std::stop_callback tellStop(stop_.stop, [this] { tellWaits(); });
      error = noteCancellation(runFile(fileRead), stop_.stop);
    }
    RunOutcome outcome{.exitStatus = detail::exitStatus(error, ledger_->changedAnything(),
                                                        options_.detailedExitCode),
                       .error = error};
    events_->runEnded({.exitStatus = outcome.exitStatus,
                       .error = error ? error.message() : std::string(),
                       .targets = fileRead ? std::optional(ledger_->summaries()) : std::nullopt});
    return outcome;
  }

 private:
  // Reads the deployment file and carries out its deployments; fileRead tells whether the file was
  // read and accepted, so that the run has targets to account for.
  Error runFile(bool& fileRead) {
    install::RunStarted started{.version = options_.version,
                                .dryRun = options_.dryRun,
                                .startTime = std::chrono::system_clock::now()};
    Expected<std::string> deploymentPath = detail::resolveDeploymentPath(options_.deploymentPath);
    if (!deploymentPath) {
      events_->runStarted(started);
      return deploymentPath.error();
    }
    deploymentPath_ = std::move(*deploymentPath);
    started.deploymentPath = absolutePath(deploymentPath_);
    configFS_ = exec::fileSystemOrLocal(options_.configFS);
    Expected<std::string> content = configFS_->readFile(stop_.stop, deploymentPath_);
    if (content) started.deploymentSHA256 = sha256Hex(*content);
    events_->runStarted(started);
    if (!content) return namingMissingFile(content.error(), deploymentPath_);
    Expected<config::Config> config = config::parse(*content);
    if (!config) return config.error();
    if (Error error = checkConnections(*config)) return error;
    Expected<std::string> defaultsDir = detail::resolveDefaultsDir(options_.defaultsDir);
    if (!defaultsDir) return defaultsDir.error();
    defaultsDir_ = std::move(*defaultsDir);

    ledger_->plan(plannedTargets(*config));
    fileRead = true;
    return runDeployments(*config);
  }

  Error runDeployments(const config::Config& config) {
    for (std::size_t index = 0; index < config.deployments.size(); ++index) {
      if (halted()) break;
      const config::Deployment& deployment = config.deployments[index];
      Expected<std::vector<config::Target>> targets = config.targetsFor(deployment.targets);
      if (!targets) {
        noteFailure(targets.error());
        break;
      }
      install::DeploymentEvent event{
          .index = index, .targets = deployment.targets, .parallel = deployment.maxParallel()};
      grouped_ = event.parallel > 1;
      events_->deploymentStarted(event);
      runDeployment(index, deployment, *targets);
      events_->deploymentEnded(event);
    }
    std::lock_guard lock(mutex_);
    return firstError_;
  }

  // Starts the targets in list order, up to the deployment's parallel count at once, and returns
  // when every one that started has ended.
  void runDeployment(std::size_t index, const config::Deployment& deployment,
                     const std::vector<config::Target>& targets) {
    std::size_t next = 0;
    // The next target to start and its run, none once all started or the run is halted.
    auto claim = [&]() -> std::optional<std::pair<const config::Target*, install::TargetRef>> {
      std::lock_guard lock(mutex_);
      if (halted() || next == targets.size()) return std::nullopt;
      const config::Target& target = targets[next++];
      return std::pair(
          &target, install::TargetRef{.name = target.name, .deployment = index, .run = runs_++});
    };
    auto work = [&] {
      while (auto claimed = claim()) runTargetEntry(deployment, *claimed->first, claimed->second);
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

  void runTargetEntry(const config::Deployment& deployment, const config::Target& target,
                      const install::TargetRef& ref) {
    const auto started = std::chrono::steady_clock::now();
    events_->targetStarted(ref);
    std::ostream& out = report_->streamOf(ref);
    std::shared_ptr<exec::Debugger> debug = debuggerFor(out);
    bool stopped = false;
    Error error = runTarget(deployment, target, ref, debug, stopped);
    install::TargetEnded ended{.target = ref,
                               .duration = std::chrono::steady_clock::now() - started,
                               .steps = ledger_->stepsOf(ref.run)};
    if (error) {
      // A target that failed by itself while the run was stopping keeps its failure.
      ended.ending = error.is(kCancelled) || stop_.kill.stop_requested()
                         ? install::TargetEnding::kCancelled
                         : install::TargetEnding::kFailed;
      ended.error = error.message();
    } else if (stopped) {
      ended.ending = install::TargetEnding::kStopped;
    }
    events_->targetEnded(ended);
    if (error) noteFailure(std::move(error));
  }

  // The trace of one target's run, written to out; without one, a debugger that still learns the
  // secrets when readers mask their texts with them.
  std::shared_ptr<exec::Debugger> debuggerFor(std::ostream& out) {
    if (options_.debug) return std::make_shared<exec::TextDebugger>(&out, secrets_);
    if (!options_.readers.empty()) return std::make_shared<exec::LearningDebugger>(secrets_);
    return exec::debugOrNoop(nullptr);
  }

  // Runs the deployment's components on target until one fails or the run is halted; stopped
  // tells that a component was left out for another target's failure. A component that a stop
  // leaves out cancels the target.
  Error runTarget(const config::Deployment& deployment, const config::Target& target,
                  const install::TargetRef& ref, const std::shared_ptr<exec::Debugger>& debug,
                  bool& stopped) {
    Expected<TargetRuntime> runtime =
        targetRuntime(stop_, target.name, target.vars, options_.dryRun, debug, &connections_);
    if (!runtime) return runtime.error();
    for (const config::ComponentSpec& spec : deployment.components) {
      if (stop_.stop.stop_requested()) return kCancelled;
      if (halted()) {
        stopped = true;
        return {};
      }
      if (Error error = runComponentOn(spec, target, ref, *runtime, debug)) return error;
    }
    return {};
  }

  Error runComponentOn(const config::ComponentSpec& spec, const config::Target& target,
                       const install::TargetRef& ref, const TargetRuntime& runtime,
                       const std::shared_ptr<exec::Debugger>& debug) {
    Expected<config::ComponentName> component = config::parseComponentName(spec.name);
    if (!component) return component.error();
    Expected<config::Vars> vars = componentVars(*component, spec, target, runtime.platform);
    if (!vars) return vars.error();
    install::applyPlatformDefaults(*component, *vars, runtime.platform);

    std::string name(config::toString(*component));
    install::Context context{
        .stop = stop_.stop,
        .target = ref,
        .component = name,
        .platform = runtime.platform,
        .vars = std::move(*vars),
        .modules = install::newModules(runtime.exec, runtime.fs, options_.dryRun, runtime.remote,
                                       debug, stop_.kill),
        .results = results_,
        .events = events_,
        .apiAttempts = options_.apiAttempts,
        .apiDelay = options_.apiDelay,
        .dryRun = options_.dryRun,
        .debug = debug,
    };
    const install::ComponentRef where{.target = ref, .component = name};
    const auto started = std::chrono::steady_clock::now();
    events_->componentStarted(where);
    debug->component(name, target.name, install::varsMap(context.vars));
    Error error;
    {
      install::Results::Running running(*results_, name, target.name);
      error = runComponent(*component, context);
    }
    events_->componentEnded({.where = where,
                             .error = error ? error.message() : std::string(),
                             .duration = std::chrono::steady_clock::now() - started});
    return error;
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
      Expected<config::Vars> settings = config::loadVarsFS(stop_.stop, *configFS_, path);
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
    Expected<config::Vars> vars = config::loadVarsFS(stop_.stop, *configFS_, path);
    if (!vars) {
      return fail(Error::wrap("load defaults for component " + name,
                              namingMissingFile(vars.error(), path)));
    }
    return &defaults_.emplace(component, std::move(*vars)).first->second;
  }

  bool halted() const { return failed_ || stop_.stop.stop_requested(); }

  // Tells the readers which steps the stop waits for, when it comes.
  void tellWaits() {
    events_->stopRequested({.waiting = ledger_->runningSteps(RunLedger::Clock::now()),
                            .killHint = options_.killHint ? options_.killHint() : std::string()});
  }

  void noteFailure(Error error) {
    std::lock_guard lock(mutex_);
    if (failed_) return;
    firstError_ = std::move(error);
    failed_ = true;
  }

  StopStages stop_;
  const Options& options_;
  std::ostream* out_;
  std::shared_ptr<exec::LearnedSecrets> secrets_;
  std::shared_ptr<install::RunEventFanOut> events_ = std::make_shared<install::RunEventFanOut>();
  std::shared_ptr<RunLedger> ledger_ = std::make_shared<RunLedger>();
  std::shared_ptr<ReportWriter> report_;
  // Whether the running deployment runs targets side by side, for the progress line.
  std::atomic<bool> grouped_ = false;
  std::shared_ptr<FileSystem> configFS_;
  std::string deploymentPath_;
  std::string defaultsDir_;
  std::mutex defaultsMutex_;
  std::map<config::ComponentName, config::Vars> defaults_;
  std::shared_ptr<install::Results> results_ = std::make_shared<install::Results>();
  std::mutex mutex_;
  std::atomic<bool> failed_ = false;
  Error firstError_;
  // The number of the next target run.
  std::size_t runs_ = 0;
  // Closes the shared SSH connections when the run ends, however it ends.
  exec::SharedConnections connections_;
};

}  // namespace

RunOutcome run(StopStages stop, const Options& options) {
  return DeploymentRun(std::move(stop), options).run();
}

namespace detail {

int exitStatus(const Error& error, bool changed, bool detailedExitCode) {
  if (error) return 1;
  return detailedExitCode && changed ? 2 : 0;
}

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
