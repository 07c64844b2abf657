#include "cli/command_line.h"

#include <iostream>

#include "cli/options.h"
#include "util/format.h"

namespace qel::cli {

Expected<CommandLine> parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  OptionSet options("qel-installer", std::cerr);
  options.text("deployment", &line.deploymentPath, "path to deployment configuration");
  options.flag("dry-run", &line.dryRun, "print planned actions without applying changes");
  options.flag("diff", &line.diff, "show what each step changes or would change, secrets masked");
  options.flag("debug", &line.debug, "print detailed execution diagnostics");
  options.text("events", &line.eventsPath, "write the run's events to this file as JSON Lines");
  options.text("junit", &line.junitPath, "write a JUnit XML report to this file when the run ends");
  options.text("html", &line.htmlPath,
               "write a self-contained HTML page of the run to this file when the run ends");
  options.text("from-events", &line.fromEvents,
               "render the -html page from these events files, comma-separated, without running "
               "anything");
  options.text("metrics", &line.metricsPath,
               "write the run's figures to this file for the Prometheus textfile collector, last");
  options.flag("detailed-exitcode", &line.detailedExitCode,
               "exit with status 2 when the run succeeded and changed something");
  options.text("limit", &line.limit,
               "run only the targets these names or shell patterns select, comma-separated, or "
               "@FILE with one a line");
  options.text("retry", &line.retryPath,
               "run only the targets that the run recorded in this events file left to do");
  options.duration("stop-grace", &line.stopGrace,
                   "how long a stopped run waits for its running commands before it kills them "
                   "(default 60s)");
  options.flag("check-host-keys", &line.checkHostKeys,
               "show the selected targets' host keys before the run and add the new ones once "
               "confirmed at the terminal");
  options.flag("accept-new-host-keys", &line.acceptNewHostKeys,
               "check the host keys and add the new ones without asking");
  options.flag("ask-elevate-password", &line.askElevatePassword,
               "ask once at the terminal for the sudo password of the elevated targets that have "
               "none");
  options.text("inventory", &line.inventory,
               "read more targets from these Ansible inventories, comma-separated");
  options.flag("version", &line.printVersion, "print version and exit");
  if (Error error = options.parse(arguments)) return fail(error);
  if (!options.rest().empty()) {
    return fail(Error("unexpected arguments: " + formatList(options.rest())));
  }
  return line;
}

}  // namespace qel::cli
