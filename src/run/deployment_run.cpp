#include "run/deployment_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "config/deployment.h"
#include "config/vars_file.h"
#include "events/run_event_fan_out.h"
#include "exec/open_files_limit.h"
#include "exec/shared_connections.h"
#include "files/local_file_system.h"
#include "install/component_vars.h"
#include "install/firewall/firewall_client_choice.h"
#include "install/health_gate.h"
#include "install/modules.h"
#include "install/node_installer.h"
#include "install/product_package.h"
#include "install/server_installer.h"
#include "output/progress_line.h"
#include "output/report_writer.h"
#include "output/retry_hint.h"
#include "run/deployment_schedule.h"
#include "run/open_files_check.h"
#include "run/run_ledger.h"
#include "run/target_connection.h"
#include "trace/secret_learning_trace.h"
#include "trace/text_trace.h"
#include "util/cancel.h"
#include "util/format.h"
#include "util/path.h"
#include "util/sha256.h"
#include "util/strings.h"
#include "util/system_error.h"

namespace qel::run {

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
Error runInstallerOf(config::ComponentName component, install::Context& context) {
  switch (component) {
    case config::ComponentName::kNode:
      return install::NodeInstaller().run(context);
    case config::ComponentName::kServer:
      return install::ServerInstaller().run(context);
  }
  return Error(fmt::format("unsupported component {}", config::toString(component)));
}

// How a target's components ended: the error that ended them, and whether the run halted before
// all of them ran because another target failed.
struct [[nodiscard]] TargetOutcome {
  Error error;
  bool halted = false;
};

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
        secrets_(options.secrets ? options.secrets : std::make_shared<trace::LearnedSecrets>()) {}

  RunOutcome run() {
    std::optional<output::ReportWithProgress> withProgress;
    if (options_.progressLine) {
      withProgress.emplace(*out_, STDERR_FILENO, [this] {
        std::optional<output::Progress> now = ledger_->progress(RunLedger::Clock::now());
        return now ? output::progressText(*now, grouped_) : std::string();
      });
    }
    reportOut_ = withProgress ? &withProgress->stream() : out_;
    report_ = std::make_shared<output::ReportWriter>(*reportOut_);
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
    std::optional<std::vector<events::TargetSummary>> targets;
    if (fileRead) targets = ledger_->summaries();
    events_->runEnded({.exitStatus = outcome.exitStatus,
                       .error = error ? error.message() : std::string(),
                       .targets = targets,
                       .exceededBudget = exceededBudget_,
                       .retryHint = targets && !options_.eventsPath.empty() && !options_.dryRun
                                        ? output::retryHint(*targets, options_.deploymentPath,
                                                            options_.eventsPath)
                                        : std::string()});
    return outcome;
  }

 private:
  // Reads the deployment file and carries out its deployments; fileRead tells whether the file was
  // read and accepted, so that the run has targets to account for.
  Error runFile(bool& fileRead) {
    events::RunStarted started{.version = options_.version,
                               .dryRun = options_.dryRun,
                               .startTime = std::chrono::system_clock::now()};
    Expected<std::string> deploymentPath = detail::resolveDeploymentPath(options_.deploymentPath);
    if (!deploymentPath) {
      events_->runStarted(started);
      return deploymentPath.error();
    }
    deploymentPath_ = std::move(*deploymentPath);
    started.deploymentPath = absolutePath(deploymentPath_);
    configFS_ = files::fileSystemOrLocal(options_.configFS);
    Expected<std::string> content = configFS_->readFile(stop_.stop, deploymentPath_);
    if (!content) {
      events_->runStarted(started);
      return namingMissingFile(content.error(), deploymentPath_);
    }
    started.deploymentSHA256 = sha256Hex(*content);
    Expected<config::Config> config = config::parse(*content);
    // The run's start names the targets it selects, so that a retry of a run killed before its end
    // knows them.
    std::vector<std::string> planned;
    if (config) {
      if (options_.selection) selection_ = options_.selection->settled(*config);
      planned = plannedTargets(*config);
      started.selected = selectedOf(planned);
    }
    events_->runStarted(started);
    if (!config) return config.error();
    if (Error error = checkConnections(*config)) return error;
    Expected<std::string> defaultsDir = detail::resolveDefaultsDir(options_.defaultsDir);
    if (!defaultsDir) return defaultsDir.error();
    defaultsDir_ = std::move(*defaultsDir);
    if (Error error = checkVariableTexts(*config)) return error;

    if (selection_) {
      if (Error error = selection_->check(stop_.stop, *config, *configFS_, deploymentPath_)) {
        return error;
      }
      for (const std::string& notice :
           {selection_->cutShortNotice(), selection_->changeNotice(started.deploymentSHA256)}) {
        if (!notice.empty()) fmt::print(*reportOut_, "{}\n", notice);
      }
      if (std::optional<std::string> address = selection_->recordedServerAddress()) {
        results_->record("server", "server_fqdn", *address);
      }
    }
    if (Error error = refuseOpenFiles(
            deploymentLoads(*config, [this](const std::string& name) { return selects(name); }),
            ownOpenFiles(), exec::openFilesLimit())) {
      return error;
    }
    std::set<std::string> notSelected;
    for (const std::string& name : planned) {
      if (!selects(name)) notSelected.insert(name);
    }
    selectedCount_ = started.selected->size();
    ledger_->plan(std::move(planned), std::move(notSelected));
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
      events::DeploymentEvent event{
          .index = index, .targets = deployment.targets, .parallel = deployment.maxParallel()};
      grouped_ = event.grouped();
      events_->deploymentStarted(event);
      runDeployment(index, deployment, *targets);
      events_->deploymentEnded(event);
    }
    std::lock_guard lock(mutex_);
    return firstError_ ? firstError_ : failureSummary();
  }

  // Runs the deployment's selected targets that did not fail in an earlier deployment, as its
  // schedule says, and returns when every one that started has ended.
  void runDeployment(std::size_t index, const config::Deployment& deployment,
                     const std::vector<config::Target>& targets) {
    std::vector<const config::Target*> chosen;
    for (const config::Target& target : targets) {
      if (!selects(target.name)) continue;
      if (failedTargets_.contains(target.name)) {
        ledger_->passedOver(target.name, index);
        continue;
      }
      chosen.push_back(&target);
    }
    DeploymentSchedule schedule(deployment.batchSizes(chosen.size()), deployment.maxParallel(),
                                deployment.failureBudget(chosen.size()));
    std::vector<events::TargetRef> refs(chosen.size());
    schedule_ = &schedule;
    schedule.run(
        [&](std::size_t i) {
          refs[i] = {.name = chosen[i]->name, .deployment = index, .run = runs_++};
        },
        [&](std::size_t i) { return runScheduledTarget(deployment, *chosen[i], refs[i]); },
        [&] { return halted(); });
    schedule_ = nullptr;
    if (!schedule.exceeded()) return;
    // The deployment's failures end the run: later deployments start nothing.
    budgetExceeded_ = true;
    if (!deployment.budgeted()) return;
    exceededBudget_ = events::ExceededBudget{
        .batchesStarted = schedule.batchesStarted(),
        .batchCount = schedule.batchCount(),
        .failures = schedule.failures(),
        .selected = chosen.size(),
        .maxFailures = deployment.maxFailures.isNull() ? "0" : formatValue(deployment.maxFailures)};
  }

  // The schedule's task for one target: installs the deployment's components on it, tells the
  // readers how it ended, and returns whether it failed. Without a failure budget the first
  // failure is the run's error; with one the failures are summed up when the run ends.
  bool runScheduledTarget(const config::Deployment& deployment, const config::Target& target,
                          const events::TargetRef& ref) {
    const auto started = std::chrono::steady_clock::now();
    events_->targetStarted(ref);
    std::ostream& out = report_->streamOf(ref);
    std::shared_ptr<exec::TraceSink> debug = traceFor(out);
    TargetOutcome outcome = installComponentsOn(deployment, target, ref, debug);
    Error error = std::move(outcome.error);
    events::TargetEnded ended{.target = ref,
                              .duration = std::chrono::steady_clock::now() - started,
                              .steps = ledger_->stepsOf(ref.run)};
    if (error) {
      // A target that failed by itself while the run was stopping keeps its failure.
      ended.ending = error.is(kCancelled) || stop_.kill.stop_requested()
                         ? events::TargetEnding::kCancelled
                         : events::TargetEnding::kFailed;
      ended.error = error.message();
    } else if (outcome.halted) {
      ended.ending = events::TargetEnding::kHalted;
    }
    events_->targetEnded(ended);
    if (!error) return false;
    if (deployment.budgeted()) {
      noteBudgetedFailure(target.name, std::move(error));
    } else {
      noteFailure(std::move(error));
    }
    return true;
  }

  // The trace of one target's run, written to out; without one, a trace that still learns the
  // secrets when readers or the recorded changes are masked with them.
  std::shared_ptr<exec::TraceSink> traceFor(std::ostream& out) {
    if (options_.debug) return std::make_shared<trace::TextTrace>(&out, secrets_);
    if (!options_.readers.empty() || options_.diff) {
      return std::make_shared<trace::SecretLearningTrace>(secrets_);
    }
    return exec::traceOrNone(nullptr);
  }

  // Opens target and installs the deployment's components on it until one fails or the run is
  // halted; the outcome is stopped when a component was left out for another target's failure.
  // A component that a stop leaves out cancels the target.
  TargetOutcome installComponentsOn(const config::Deployment& deployment,
                                    const config::Target& target, const events::TargetRef& ref,
                                    const std::shared_ptr<exec::TraceSink>& debug) {
    Expected<TargetConnection> connection =
        openTarget(stop_, target.name, target.vars, options_.dryRun, debug, &connections_);
    if (!connection) return {.error = connection.error(), .halted = false};
    if (options_.diff) connection->changes = std::make_shared<modules::ChangeRecorder>(secrets_);
    for (const config::ComponentSpec& spec : deployment.components) {
      if (stop_.stop.stop_requested()) return {.error = kCancelled, .halted = false};
      if (halted()) return {.error = {}, .halted = true};
      if (Error error = installComponent(spec, target, ref, *connection, debug)) {
        return {.error = error, .halted = false};
      }
    }
    return {.error = {}, .halted = false};
  }

  // Installs the component that spec names on target, reached through connection.
  Error installComponent(const config::ComponentSpec& spec, const config::Target& target,
                         const events::TargetRef& ref, const TargetConnection& connection,
                         const std::shared_ptr<exec::TraceSink>& debug) {
    Expected<config::ComponentName> component = config::parseComponentName(spec.name);
    if (!component) return component.error();
    Expected<config::Vars> vars = varsFor(*component, spec, target, connection.platform);
    if (!vars) return vars.error();

    std::string name(config::toString(*component));
    install::Context context{
        .stop = stop_.stop,
        .target = ref,
        .component = name,
        .platform = connection.platform,
        .vars = std::move(*vars),
        .modules = install::newModules(connection.exec, connection.fs, connection.remote, debug,
                                       connection.changes, stop_.kill),
        .results = results_,
        .events = events_,
        .apiAttempts = options_.apiAttempts,
        .apiDelay = options_.apiDelay,
        .debug = debug,
    };
    const events::ComponentRef where{.target = ref, .component = name};
    const auto started = std::chrono::steady_clock::now();
    events_->componentStarted(where);
    debug->component(name, target.name, context.vars.entries());
    Error error;
    {
      install::Results::Running running(*results_, name, target.name);
      error = runInstallerOf(*component, context);
    }
    events_->componentEnded({.where = where,
                             .error = error ? error.message() : std::string(),
                             .duration = std::chrono::steady_clock::now() - started});
    return error;
  }

  // Refuses a pinned product version that is no version text, a firewall client that cannot be
  // chosen or a health gate duration that cannot be read, on any target of the file, before
  // anything runs. The facts set none of them, so the variables are layered without them; a
  // defaults or settings file that cannot be read is left to the component, which fails on it as
  // it would without them.
  Error checkVariableTexts(const config::Config& config) {
    for (const config::Deployment& deployment : config.deployments) {
      Expected<std::vector<config::Target>> targets = config.targetsFor(deployment.targets);
      if (!targets) continue;
      for (const config::ComponentSpec& spec : deployment.components) {
        Expected<config::ComponentName> component = config::parseComponentName(spec.name);
        if (!component) continue;
        Expected<const config::Vars*> defaults = defaultsFor(*component);
        Expected<config::Vars> settings = settingsFor(spec);
        if (!defaults || !settings) continue;
        for (const config::Target& target : *targets) {
          const config::Vars vars =
              install::componentVars(*component, {.defaults = **defaults,
                                                  .platform = platform::PlatformInfo(),
                                                  .target = target.vars,
                                                  .settings = *settings});
          if (Error error = install::refuseVersionText(vars, target.name, *component)) {
            return error;
          }
          if (Error error = install::refuseFirewallClient(vars, target.name)) return error;
          if (Error error = install::refuseHealthSettings(vars, target.name)) return error;
        }
      }
    }
    return {};
  }

  // The variables of component on target, its defaults and settings files read first.
  Expected<config::Vars> varsFor(config::ComponentName component, const config::ComponentSpec& spec,
                                 const config::Target& target,
                                 const platform::PlatformInfo& facts) {
    Expected<const config::Vars*> defaults = defaultsFor(component);
    if (!defaults) return fail(defaults.error());
    Expected<config::Vars> settings = settingsFor(spec);
    if (!settings) return settings;
    return install::componentVars(
        component,
        {.defaults = **defaults, .platform = facts, .target = target.vars, .settings = *settings});
  }

  // The settings file that spec names, relative to the deployment file; no variables without one.
  // Each file is read once per run; one that cannot be read is tried again by each user.
  Expected<config::Vars> settingsFor(const config::ComponentSpec& spec) {
    if (spec.settingsFile.empty()) return config::Vars();
    std::string path = path::resolveRelative(deploymentPath_, spec.settingsFile);
    std::lock_guard lock(settingsMutex_);
    auto cached = settings_.find(path);
    if (cached != settings_.end()) return cached->second;
    Expected<config::Vars> settings = config::loadVarsFS(stop_.stop, *configFS_, path);
    if (!settings) return fail(namingMissingFile(settings.error(), path));
    settings_.emplace(path, *settings);
    return settings;
  }

  Expected<const config::Vars*> defaultsFor(config::ComponentName component) {
    std::lock_guard lock(defaultsMutex_);
    auto cached = defaults_.find(component);
    if (cached != defaults_.end()) return &cached->second;
    std::string name(config::toString(component));
    std::string path = install::defaultsFileOf(defaultsDir_, component);
    Expected<config::Vars> vars = config::loadVarsFS(stop_.stop, *configFS_, path);
    if (!vars) {
      return fail(Error::wrap("load defaults for component " + name,
                              namingMissingFile(vars.error(), path)));
    }
    return &defaults_.emplace(component, std::move(*vars)).first->second;
  }

  // No target or component starts once the run failed, was stopped, or the running deployment
  // had more failures than its budget allows.
  bool halted() const {
    const DeploymentSchedule* schedule = schedule_;
    return failed_ || budgetExceeded_ || stop_.stop.stop_requested() ||
           (schedule != nullptr && schedule->exceeded());
  }

  bool selects(const std::string& target) const {
    return !selection_ || selection_->selects(target);
  }

  // The targets of planned that the run selects, each once, in the order planned first names them.
  std::vector<std::string> selectedOf(const std::vector<std::string>& planned) const {
    std::vector<std::string> selected;
    std::set<std::string> seen;
    for (const std::string& name : planned) {
      if (selects(name) && seen.insert(name).second) selected.push_back(name);
    }
    return selected;
  }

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

  // A target failed within a failure budget: later deployments pass it over, and the run's error
  // counts it.
  void noteBudgetedFailure(const std::string& target, Error error) {
    std::lock_guard lock(mutex_);
    if (failedTargets_.insert(target).second)
      budgetedFailures_.emplace_back(target, std::move(error));
  }

  // "3 of 200 targets failed: node7: ...; node9: ...; node12: ..." over the targets the run
  // selected, naming the first three failures by the first line of each error, which keeps the
  // list readable; the events and the JUnit report keep every error whole. Empty when no target
  // failed within a budget. The caller holds the lock.
  Error failureSummary() const {
    if (budgetedFailures_.empty()) return {};
    constexpr std::size_t kNamed = 3;
    std::vector<std::string> named;
    for (std::size_t i = 0; i < budgetedFailures_.size() && i < kNamed; ++i) {
      named.push_back(fmt::format("{}: {}", budgetedFailures_[i].first,
                                  firstLine(budgetedFailures_[i].second.message())));
    }
    return Error(fmt::format("{} of {} targets failed: {}{}", budgetedFailures_.size(),
                             selectedCount_, join(named, "; "),
                             budgetedFailures_.size() > kNamed ? "; ..." : ""));
  }

  StopStages stop_;
  const Options& options_;
  std::ostream* out_;
  // Where the report goes: out_, or the stream that keeps the progress line below it.
  std::ostream* reportOut_ = nullptr;
  std::shared_ptr<trace::LearnedSecrets> secrets_;
  std::shared_ptr<events::RunEventFanOut> events_ = std::make_shared<events::RunEventFanOut>();
  std::shared_ptr<RunLedger> ledger_ = std::make_shared<RunLedger>();
  std::shared_ptr<output::ReportWriter> report_;
  // Whether the running deployment runs targets side by side, for the progress line.
  std::atomic<bool> grouped_ = false;
  std::shared_ptr<FileSystem> configFS_;
  std::string deploymentPath_;
  // The run's selection settled on its deployment file; none when the run takes every target.
  std::optional<RunSelection> selection_;
  std::string defaultsDir_;
  std::mutex defaultsMutex_;
  std::map<config::ComponentName, config::Vars> defaults_;
  std::mutex settingsMutex_;
  std::map<std::string, config::Vars> settings_;
  std::shared_ptr<install::Results> results_ = std::make_shared<install::Results>();
  std::mutex mutex_;
  std::atomic<bool> failed_ = false;
  Error firstError_;
  // The schedule of the running deployment, null between deployments.
  std::atomic<const DeploymentSchedule*> schedule_ = nullptr;
  // A deployment had more failures than its budget allows: the run starts nothing more.
  std::atomic<bool> budgetExceeded_ = false;
  // The deployment that stopped short of its targets, for the recap; none when none did.
  std::optional<events::ExceededBudget> exceededBudget_;
  // The targets that failed within a budget, in the order they failed.
  std::set<std::string> failedTargets_;
  std::vector<std::pair<std::string, Error>> budgetedFailures_;
  // How many distinct targets the run selected.
  std::size_t selectedCount_ = 0;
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

}  // namespace detail

}  // namespace qel::run
