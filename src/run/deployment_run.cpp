#include "run/deployment_run.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "config/deployment.h"
#include "events/run_event_fan_out.h"
#include "exec/open_files_limit.h"
#include "exec/shared_connections.h"
#include "files/local_file_system.h"
#include "install/results.h"
#include "run/beside_program.h"
#include "run/checks_before_run.h"
#include "run/deployment_schedule.h"
#include "run/failure_policy.h"
#include "run/host_keys/host_key_check.h"
#include "run/inventory/inventory_reader.h"
#include "run/open_files_check.h"
#include "run/run_ledger.h"
#include "run/target_connection.h"
#include "run/target_install.h"
#include "run/variables_resolver.h"
#include "util/cancel.h"
#include "util/path.h"
#include "util/sha256.h"

namespace qel::run {

namespace {

// The names of every deployment's targets in file order, repeats included.
std::vector<std::string> plannedTargets(const config::Config& config) {
  std::vector<std::string> names;
  for (const config::Deployment& deployment : config.deployments) {
    names.insert(names.end(), deployment.targets.begin(), deployment.targets.end());
  }
  return names;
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
        secrets_(options.secrets ? options.secrets : std::make_shared<trace::LearnedSecrets>()),
        ledger_(options.ledger ? options.ledger : std::make_shared<RunLedger>()),
        failures_(stop_) {}

  RunOutcome run() {
    events_->add(ledger_);
    for (const auto& reader : options_.readers) events_->add(reader);

    bool fileRead = false;
    Error error;
    {
      std::stop_callback tellStop(stop_.stop, [this] {
        failures_.stopRequested();
        tellWaits();
      });
      error = maskedError(noteCancellation(runFile(fileRead), stop_.stop));
    }
    RunOutcome outcome{.exitStatus = detail::exitStatus(error, ledger_->changedAnything(),
                                                        options_.detailedExitCode),
                       .error = error};
    std::optional<std::vector<events::TargetSummary>> targets;
    if (fileRead) targets = ledger_->summaries();
    events_->runEnded({.exitStatus = outcome.exitStatus,
                       .error = error ? error.message() : std::string(),
                       .targets = targets,
                       .exceededBudget = failures_.exceededBudget(),
                       .halt = failures_.halt()});
    return outcome;
  }

 private:
  // The run's error with the secrets it learnt masked: a target's error text may hold one, and the
  // error line shows the message on standard error. An error with nothing to mask stays itself.
  Error maskedError(Error error) const {
    if (!error) return error;
    std::string masked = secrets_->mask(error.message());
    return masked == error.message() ? error : Error(std::move(masked));
  }

  // Reads the deployment file, checks it and carries out its deployments; fileRead tells whether
  // the file was read and accepted, so that the run has targets to account for.
  Error runFile(bool& fileRead) {
    events::RunStarted started{.version = options_.version,
                               .dryRun = options_.dryRun,
                               .startTime = std::chrono::system_clock::now()};
    Expected<config::Config> config = readFile(started);
    // The run's start names the targets it selects, so that a retry of a run killed before its end
    // knows them.
    std::vector<std::string> planned;
    if (config) {
      started.inventorySHA256 = config->inventorySHA256;
      if (options_.selection) selection_ = options_.selection->settled(*config);
      planned = plannedTargets(*config);
      started.selected = selectedOf(planned);
    }
    events_->runStarted(started);
    if (!config) return config.error();
    if (Error error = checkBeforeRun(*config, started)) return error;
    std::set<std::string> notSelected;
    for (const std::string& name : planned) {
      if (!selects(name)) notSelected.insert(name);
    }
    selectedCount_ = started.selected->size();
    ledger_->plan(std::move(planned), std::move(notSelected));
    fileRead = true;
    if (Error error = checkHostKeysOf(*config)) return error;
    if (Error error = askElevatePassword(*config)) return error;
    return runDeployments(*config);
  }

  // The selected targets reached over SSH, each once, in the order the deployments name them.
  std::vector<config::Target> selectedSSHTargets(const config::Config& config) const {
    std::vector<config::Target> targets;
    std::set<std::string> seen;
    for (const config::Deployment& deployment : config.deployments) {
      Expected<std::vector<config::Target>> resolved = config.targetsFor(deployment.targets);
      if (!resolved) continue;
      for (config::Target& target : *resolved) {
        if (!selects(target.name) || !reachedOverSSH(target.vars)) continue;
        if (seen.insert(target.name).second) targets.push_back(std::move(target));
      }
    }
    return targets;
  }

  // The selected SSH targets' host keys, when the operator asked to check them; the keys added are
  // told as a notice of the run.
  Error checkHostKeysOf(const config::Config& config) {
    if (!options_.hostKeys.wanted()) return {};
    std::vector<HostKeyTarget> targets;
    for (const config::Target& target : selectedSSHTargets(config)) {
      targets.push_back({.name = target.name, .ssh = sshConfig(target.name, target.vars)});
    }
    Expected<std::string> added = checkHostKeys(stop_.stop, targets, options_.hostKeys);
    if (!added) return added.error();
    if (!added->empty()) events_->runNotice({.text = *added});
    return {};
  }

  // The sudo password of the elevated SSH targets that have none, asked once when the operator
  // wants it asked and such a target is selected.
  Error askElevatePassword(const config::Config& config) {
    if (!options_.askElevatePassword) return {};
    std::vector<config::Target> targets = selectedSSHTargets(config);
    if (std::ranges::none_of(targets, lacksElevatePassword)) return {};
    std::optional<std::string> password = options_.askElevatePassword(stop_.stop);
    if (!password) {
      return stop_.stop.stop_requested() ? kCancelled : Error("no sudo password was given");
    }
    secrets_->add(*password);
    elevatePassword_ = std::move(*password);
    return {};
  }

  // The deployment file, read and parsed; started learns where it is and its checksum.
  Expected<config::Config> readFile(events::RunStarted& started) {
    Expected<std::string> deploymentPath = resolveDeploymentPath(options_.deploymentPath);
    if (!deploymentPath) return fail(deploymentPath.error());
    deploymentPath_ = std::move(*deploymentPath);
    started.deploymentPath = absolutePath(deploymentPath_);
    configFS_ = files::fileSystemOrLocal(options_.configFS);
    Expected<std::string> content = configFS_->readFile(stop_.stop, deploymentPath_);
    if (!content) return fail(namingMissingFile(content.error(), deploymentPath_));
    started.deploymentSHA256 = sha256Hex(*content);
    return config::parse(*content, [this](const std::vector<std::string>& named) {
      return inventoriesOf(named);
    });
  }

  // The inventories the deployment file names, relative to its directory, then those of
  // -inventory, as given; none when neither names one.
  Expected<config::Inventory> inventoriesOf(const std::vector<std::string>& named) {
    std::vector<std::string> paths;
    for (const std::string& path : named) {
      paths.push_back(path::resolveRelative(deploymentPath_, path));
    }
    paths.insert(paths.end(), options_.inventoryPaths.begin(), options_.inventoryPaths.end());
    if (paths.empty()) return config::Inventory();
    return readInventories(stop_.stop, paths);
  }

  // What the run checks before it reaches any target, in this order: the connections, the
  // defaults directory, the variables' texts, the selection against the file (whose notices the
  // run then tells), and the open files that the targets side by side need.
  Error checkBeforeRun(const config::Config& config, const events::RunStarted& started) {
    if (Error error = checkConnections(config)) return error;
    Expected<std::string> defaultsDir = resolveDefaultsDir(options_.defaultsDir);
    if (!defaultsDir) return defaultsDir.error();
    variables_.emplace(stop_.stop, configFS_, deploymentPath_, std::move(*defaultsDir));
    if (Error error = checkVariableTexts(config, *variables_)) return error;
    if (selection_) {
      if (Error error = selection_->check(stop_.stop, config, *configFS_, deploymentPath_)) {
        return error;
      }
      for (const std::string& notice :
           {selection_->cutShortNotice(),
            selection_->changeNotice(started.deploymentSHA256, started.inventorySHA256)}) {
        if (!notice.empty()) events_->runNotice({.text = notice});
      }
      if (std::optional<std::string> address = selection_->recordedServerAddress()) {
        results_->record("server", "server_fqdn", *address);
      }
    }
    return refuseOpenFiles(
        deploymentLoads(config, [this](const std::string& name) { return selects(name); }),
        ownOpenFiles(), exec::openFilesLimit());
  }

  Error runDeployments(const config::Config& config) {
    for (std::size_t index = 0; index < config.deployments.size(); ++index) {
      if (failures_.halted()) break;
      const config::Deployment& deployment = config.deployments[index];
      Expected<std::vector<config::Target>> targets = config.targetsFor(deployment.targets);
      if (!targets) {
        failures_.runFailed(targets.error());
        break;
      }
      events::DeploymentEvent event{
          .index = index, .targets = deployment.targets, .parallel = deployment.parallel};
      events_->deploymentStarted(event);
      runDeployment(index, deployment, *targets);
      events_->deploymentEnded(event);
    }
    return failures_.error(selectedCount_);
  }

  // Runs the deployment's selected targets that did not fail in an earlier deployment, as its
  // schedule says, and returns when every one that started has ended.
  void runDeployment(std::size_t index, const config::Deployment& deployment,
                     const std::vector<config::Target>& targets) {
    std::vector<const config::Target*> chosen;
    for (const config::Target& target : targets) {
      if (!selects(target.name)) continue;
      if (failures_.failedBefore(target.name)) {
        ledger_->passedOver(target.name, index);
        continue;
      }
      chosen.push_back(&target);
    }
    const std::vector<std::size_t> batchSizes = deployment.batchSizes(chosen.size());
    auto batchStarted = [&](std::size_t batch, std::size_t first, std::size_t size) {
      events::BatchEvent event{
          .deployment = index, .batch = batch, .batchCount = batchSizes.size()};
      for (std::size_t i = first; i < first + size; ++i) event.targets.push_back(chosen[i]->name);
      events_->batchStarted(event);
    };
    DeploymentSchedule schedule(
        batchSizes, deployment.parallel, deployment.failureBudget(chosen.size()),
        {.batchStarted = batchStarted, .budgetExceeded = [this] { failures_.budgetExceeded(); }});
    std::vector<events::TargetRef> refs(chosen.size());
    failures_.deploymentStarted(index, schedule);
    schedule.run(
        [&](std::size_t i) {
          refs[i] = {.name = chosen[i]->name, .deployment = index, .run = runs_++};
        },
        [&](std::size_t i) { return runScheduledTarget(deployment, *chosen[i], refs[i]); },
        [&] { return failures_.halted(); });
    failures_.deploymentEnded(deployment, chosen.size());
  }

  // The schedule's task for one target: installs the deployment's components on it, tells the
  // readers how it ended, and returns whether it failed.
  bool runScheduledTarget(const config::Deployment& deployment, const config::Target& target,
                          const events::TargetRef& ref) {
    const auto started = std::chrono::steady_clock::now();
    events_->targetStarted(ref);
    TargetOutcome outcome = installComponentsOn({.stop = stop_,
                                                 .options = &options_,
                                                 .secrets = secrets_,
                                                 .results = results_,
                                                 .events = events_,
                                                 .variables = &*variables_,
                                                 .connections = &connections_,
                                                 .failures = &failures_,
                                                 .elevatePassword = elevatePassword_},
                                                deployment, target, ref);
    events_->targetEnded({.target = ref,
                          .ending = failures_.endingOf(outcome.error, outcome.halted),
                          .error = outcome.error ? outcome.error.message() : std::string(),
                          .duration = std::chrono::steady_clock::now() - started,
                          .steps = ledger_->stepsOf(ref.run),
                          .rolledBack = ledger_->rolledBackOf(ref.run)});
    if (!outcome.error) return false;
    failures_.targetFailed(deployment, target.name, std::move(outcome.error));
    return true;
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

  StopStages stop_;
  const Options& options_;
  std::shared_ptr<trace::LearnedSecrets> secrets_;
  std::shared_ptr<RunLedger> ledger_;
  std::shared_ptr<events::RunEventFanOut> events_ = std::make_shared<events::RunEventFanOut>();
  FailurePolicy failures_;
  std::shared_ptr<FileSystem> configFS_;
  std::string deploymentPath_;
  // The run's selection settled on its deployment file; none when the run takes every target.
  std::optional<RunSelection> selection_;
  // Set once the defaults directory is known.
  std::optional<VariablesResolver> variables_;
  std::shared_ptr<install::Results> results_ = std::make_shared<install::Results>();
  // The sudo password the operator gave for the elevated targets that have none.
  std::string elevatePassword_;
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

}  // namespace detail

}  // namespace qel::run
