/*
 * Runs whole deployments as dry runs against files held in memory and checks the error, the
 * printed report and the files that were read. A helper builds the options, collects the report in
 * a string and returns it with the error, and another reduces that report to its component
 * headers, which show how far a run came. The tests cover default paths, exit codes, the layering
 * of variables, the caching of defaults, the point at which each kind of error stops a run, and
 * reconnecting per deployment. Most targets use the local connection, so platform facts come from
 * the machine running the tests.
 */
#include "run/deployment_run.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "support/memory_file_system.h"

#include "output/report_writer.h"
#include "platform/platform_facts.h"
#include "run/beside_program.h"
#include "support/temp_dir.h"
#include "util/file_system.h"

namespace qel::run {
namespace {

using qel::testing::Succeeded;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Holds a value for admin_pass so that the server component passes its check for mandatory
// variables; tests that need a failure override it.
const std::string kServerDefaults = "ssl_store_pass: store\nadmin_pass: from-defaults\n";
const std::string kNodeDefaults = "admin_user: admin\n";

// Targets reached on this machine; a dry run only describes the commands of the installers.
std::string localTargets(std::initializer_list<const char*> names) {
  // The text ends inside the targets mapping, so a caller can append another target indented by
  // two spaces, or start a new top-level key.
  std::string text = "targets:\n";
  for (const char* name : names) {
    text += fmt::format("  {}:\n    vars:\n      qeli_connection: local\n", name);
  }
  return text;
}

// The report is kept next to the error, because a failed run has usually printed the components
// that came before the failure.
struct DryRunOutput {
  Error error;
  std::string output;
};

DryRunOutput dryRun(const std::shared_ptr<testing::MemoryFileSystem>& fs,
                    const std::string& deploymentPath, bool debug = false) {
  std::ostringstream out;
  // One writer serves as event reader and as trace stream, so events and debug output land in the
  // same string in the order they occur.
  auto report = std::make_shared<output::ReportWriter>(out);
  // The defaults directory is fixed at /qel/defaults, where the tests place their component files.
  Options options{.deploymentPath = deploymentPath,
                  .defaultsDir = "/qel/defaults",
                  .dryRun = true,
                  .debug = debug,
                  .configFS = fs,
                  .readers = {report},
                  .traceStreams = report};
  Error error = run({}, options).error;
  return {error, out.str()};
}

// Keeps only the header lines, each with its line end, in the order of the report. An empty result
// means that no component was started.
std::string componentHeaders(const std::string& output) {
  std::string headers;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("COMPONENT [")) headers += line + "\n";
  }
  return headers;
}

// Asks the kernel for the path of the running test binary, as the current directory or argv[0] may
// point elsewhere.
std::string programDirectory() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

TEST(DeploymentRunPathsTest, BesideTheExecutable) {
  EXPECT_EQ(deploymentPathForExecutable("/opt/qel/bin/qel-installer"),
            "/opt/qel/bin/deployment.yml");
  EXPECT_EQ(defaultsDirForExecutable("/opt/qel/bin/qel-installer"), "/opt/qel/bin/defaults");
  // A bare program name has no directory, so the result is relative, without a leading "./" or
  // slash.
  EXPECT_EQ(deploymentPathForExecutable("qel-installer"), "deployment.yml");

  EXPECT_EQ(resolveDeploymentPath("").value(), programDirectory() + "/deployment.yml");
  EXPECT_EQ(resolveDefaultsDir("").value(), programDirectory() + "/defaults");
  // Given paths come back exactly as written; neither the "./" nor the double slash is normalised.
  EXPECT_EQ(resolveDeploymentPath("./site//d.yml").value(), "./site//d.yml");
  EXPECT_EQ(resolveDefaultsDir("rel/defaults").value(), "rel/defaults");
}

TEST(DeploymentRunTest, FilesBesideTheExecutableWhenNoPathsAreGiven) {
  auto fs = std::make_shared<testing::MemoryFileSystem>(std::map<std::string, std::string>{});
  // With an empty file system the run must fail on its first read, and the message then reveals
  // which path was chosen.
  Error error = run({}, Options{.configFS = fs}).error;
  ASSERT_TRUE(error);
  EXPECT_EQ(error.message(), "open " + programDirectory() + "/deployment.yml: file does not exist");
  EXPECT_TRUE(error.is(kFileNotFound));

  // A deployment file elsewhere does not move the defaults directory.
  fs = std::make_shared<testing::MemoryFileSystem>(std::map<std::string, std::string>{
      {"/site/deployment.yml",
       localTargets({"here"}) + "deployments:\n  - {targets: [here], components: [node]}\n"}});
  // No defaultsDir is set here, so the failing path shows where defaults are looked for on their
  // own.
  error = run({}, Options{.deploymentPath = "/site/deployment.yml", .configFS = fs}).error;
  ASSERT_TRUE(error);
  EXPECT_EQ(error.message(), "load defaults for component node: open " + programDirectory() +
                                 "/defaults/node.yml: file does not exist");
}

// A failed run exits 1 whatever it changed; a successful one 0, or 2 with -detailed-exitcode when
// it changed something (the routine refresh does not count, see RecapTest).
TEST(DeploymentRunTest, ExitStatus) {
  const Error failure("Install the Node: exit status 100");
  const struct {
    bool failed;
    bool changed;
    bool detailed;
    int status;
  } cases[] = {
      {false, false, false, 0}, {false, true, false, 0}, {false, false, true, 0},
      {false, true, true, 2},   {true, false, true, 1},  {true, true, true, 1},
      {true, true, false, 1},
  };
  // The change flag matters only for a successful run with detailed codes: success with a change
  // gives 0 or 2 depending on detailed, while a failure gives 1 in all of its rows.
  for (const auto& c : cases) {
    EXPECT_EQ(detail::exitStatus(c.failed ? failure : Error(), c.changed, c.detailed), c.status)
        << c.failed << c.changed << c.detailed;
  }
}

TEST(DeploymentRunTest, DefaultsAreReadOncePerRun) {
  auto fs = std::make_shared<testing::MemoryFileSystem>(std::map<std::string, std::string>{
      {"/site/d.yml", localTargets({"a", "b", "c"}) +
                          "deployments:\n  - {targets: [a, b, c], components: [server]}\n"},
      {"/qel/defaults/server.yml", kServerDefaults},
  });
  DryRunOutput outcome = dryRun(fs, "/site/d.yml");
  ASSERT_THAT(outcome.error, Succeeded()) << outcome.output;
  // Three targets use the component, but one read is enough; without the cache this would be 3.
  EXPECT_EQ(fs->readsOf("/qel/defaults/server.yml"), 1);
  EXPECT_EQ(componentHeaders(outcome.output),
            "COMPONENT [server on a]\nCOMPONENT [server on b]\nCOMPONENT [server on c]\n");
}

// A later layer beats an earlier one; an overridden fact changes the variable only, not the facts
// that the platform defaults are drawn from.
TEST(DeploymentRunTest, LayersDefaultsFactsTargetAndSettingsFile) {
  // Each variable stops at a different layer. a exists only in the defaults; b is set in the
  // defaults, the file and the target, and the target wins; c goes on to the settings file. d is
  // overwritten there by a null and prints as empty, so a null counts as a value. The default for
  // qeli_hostname must lose to the gathered fact.
  auto fs = std::make_shared<testing::MemoryFileSystem>(std::map<std::string, std::string>{
      {"/site/deployment.yml",
       "vars:\n"
       "  target_only: file-level\n"
       "  b: file-level\n"
       "targets:\n"
       "  here:\n"
       "    vars:\n"
       "      qeli_connection: local\n"
       "      b: target\n"
       "      c: target\n"
       "      qeli_os_family: RedHat\n"
       "deployments:\n"
       "  - targets: [here]\n"
       "    components:\n"
       "      - {name: server, settings_file: settings/server.yml}\n"},
      {"/qel/defaults/server.yml", kServerDefaults +
                                       "a: defaults\nb: defaults\nc: defaults\nd: defaults\n"
                                       "qeli_hostname: from-defaults\n"},
      {"/site/settings/server.yml", "c: settings\nd: ~\n"},
  });
  // Debug output is switched on because it lists the final variables of a component.
  DryRunOutput outcome = dryRun(fs, "/site/deployment.yml", true);
  ASSERT_THAT(outcome.error, Succeeded());

  std::string output = outcome.output;
  // The search text includes the blank line between header and debug block, so the two must
  // directly follow each other.
  std::size_t component = output.find("\nCOMPONENT [server on here]\n\nDEBUG component=server");
  ASSERT_NE(component, std::string::npos) << output;
  // Cuts out the part up to the first mention of "Server FQDN", so that later output cannot
  // satisfy the checks. If that text is absent, the length is huge and substr stops at the end of
  // the string.
  std::string block = output.substr(component, output.find("Server FQDN", component) - component);
  // Gathered afresh from this machine, since the expected host name depends on where the test
  // runs.
  platform::PlatformInfo facts = platform::OSReleasePlatformInfoProvider{}.platformInfo().value();
  // The apt directory is expected although the target overrides the family with RedHat, so this
  // list needs a test machine of the Debian family. The password must appear masked even in debug
  // output.
  for (const std::string& line : {
           std::string("    a: defaults\n"),
           std::string("    b: target\n"),
           std::string("    c: settings\n"),
           std::string("    d: \n"),
           std::string("    target_only: file-level\n"),
           "    qeli_hostname: " + facts.hostname + "\n",
           std::string("    qeli_os_family: RedHat\n"),
           // This machine's own family decides the repository directory.
           std::string("    package_repos_dir: /etc/apt/sources.list.d\n"),
           std::string("    admin_pass: ***\n"),
       }) {
    EXPECT_THAT(block, HasSubstr(line));
  }
  // The relative settings path is resolved against the directory of the deployment file, and each
  // file is read once, in this order.
  EXPECT_THAT(fs->reads, ElementsAre("/site/deployment.yml", "/qel/defaults/server.yml",
                                     "/site/settings/server.yml"));
}

TEST(DeploymentRunTest, MissingNodeDefaultsFailAfterTheComponentsBeforeIt) {
  // Only the defaults for server exist. They are loaded component by component, so server is
  // completed before the missing file for node is noticed.
  auto fs = std::make_shared<testing::MemoryFileSystem>(std::map<std::string, std::string>{
      {"/site/d.yml", localTargets({"here"}) +
                          "vars: {admin_pass: pw}\n"
                          "deployments:\n  - {targets: [here], components: [server, node]}\n"},
      {"/qel/defaults/server.yml", kServerDefaults},
  });
  DryRunOutput outcome = dryRun(fs, "/site/d.yml");
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error.message(),
            "load defaults for component node: open /qel/defaults/node.yml: file does not exist");
  EXPECT_TRUE(outcome.error.is(kFileNotFound));
  EXPECT_EQ(componentHeaders(outcome.output), "COMPONENT [server on here]\n");
  // A step of the first component appears in the report, so its work was described and not just
  // its header printed.
  EXPECT_THAT(outcome.output, HasSubstr("skipped: [here] Login to the Server (dry-run)\n"));
}

TEST(DeploymentRunTest, FirstErrorEndsTheRun) {
  // The headers tell when the error struck: empty means before any component was announced.
  struct Case {
    const char* name;
    std::string deployment;
    std::string message;
    std::string headers;
  };
  // Puts the faulty target into the second deployment, so a case can tell a check made before the
  // run from one made on reaching that target.
  const std::string twoDeployments =
      "deployments:\n"
      "  - {targets: [here], components: [server]}\n"
      "  - {targets: [odd], components: [server]}\n";
  // An unsupported connection is noticed only when its own deployment opens the target, so the
  // first deployment has already run. Settings files are loaded before the header is printed,
  // hence no header for a missing or invalid one. An empty admin_pass counts as undefined and is
  // found by the component itself, after its header.
  const Case cases[] = {
      {"invalid deployment file", "targets: {}\n", "deployment configuration has no targets", ""},
      {"unsupported connection in the second deployment",
       localTargets({"here"}) + "  odd:\n    vars: {qeli_connection: Local}\n" + twoDeployments,
       "target odd uses unsupported qeli_connection=Local", "COMPONENT [server on here]\n"},
      {"user that ssh would read as an option, refused before the first target",
       localTargets({"here"}) + "  odd:\n    vars: {qeli_user: -oProxyCommand=x}\n" +
           twoDeployments,
       R"(target "odd": qeli_user "-oProxyCommand=x" starts with "-", which ssh would read as )"
       "an option",
       ""},
      {"pinned version that is no version text, refused before the first target",
       localTargets({"here"}) + "  odd:\n    vars: {mervanth_server_version: '4.2 --force'}\n" +
           twoDeployments,
       "mervanth_server_version of target odd is no package version: it starts with a letter or "
       "a digit and holds only letters, digits and . + ~ : _ -",
       ""},
      {"firewall client it cannot choose, refused before the first target",
       localTargets({"here"}) + "  odd:\n    vars: {qeli_firewall_client: nft}\n" + twoDeployments,
       "qeli_firewall_client of target odd is \"nft\": firewall-cmd is the one client it can "
       "choose",
       ""},
      {"missing settings file",
       localTargets({"here"}) +
           "deployments:\n  - targets: [here]\n    components: [{name: server, settings_file: "
           "/etc/qel-none/s.yml}]\n",
       "open /etc/qel-none/s.yml: file does not exist", ""},
      {"invalid settings file",
       localTargets({"here"}) +
           "deployments:\n  - targets: [here]\n    components: [{name: server, settings_file: "
           "list.yml}]\n",
       "yaml: line 1, column 1: cannot decode a sequence into a mapping", ""},
      {"installer failure",
       localTargets({"here"}) + "vars: {admin_pass: ''}\n" +
           "deployments:\n  - {targets: [here], components: [server]}\n",
       "mandatory variable admin_pass is not defined", "COMPONENT [server on here]\n"},
  };
  for (const Case& c : cases) {
    // All cases share these files; list.yml is valid YAML but a sequence, which makes it unusable
    // as settings.
    auto fs = std::make_shared<testing::MemoryFileSystem>(std::map<std::string, std::string>{
        {"/site/d.yml", c.deployment},
        {"/site/list.yml", "- a\n- b\n"},
        {"/qel/defaults/server.yml", kServerDefaults},
    });
    DryRunOutput outcome = dryRun(fs, "/site/d.yml");
    ASSERT_TRUE(outcome.error) << c.name;
    EXPECT_EQ(outcome.error.message(), c.message) << c.name;
    EXPECT_EQ(componentHeaders(outcome.output), c.headers) << c.name;
  }
}

// Each deployment opens its targets afresh: with a stand-in ssh client that runs the remote
// command line on this host, every fact gathering shows in its log.
TEST(DeploymentRunTest, TwoDeploymentsConnectToTheSameTargetTwice) {
  testing::TempDir dir;
  // The loop leaves the last argument in $last, which is the remote command line. It is appended
  // to the log before exec replaces the shell, so each command is logged even if it fails.
  std::string ssh = dir.writeStub("ssh", "for last; do :; done\nprintf '%s\\n' \"$last\" >> " +
                                             (dir / "log") + "\nexec /bin/sh -c \"$last\"\n");
  // remote1 sets no local connection and names the stub as its ssh program, so its commands pass
  // through the stub. The target appears in both deployments, with three components in total.
  auto fs = std::make_shared<testing::MemoryFileSystem>(std::map<std::string, std::string>{
      {"/site/d.yml",
       "vars: {admin_pass: pw, server_fqdn: backup.example}\n"
       "targets:\n"
       "  remote1:\n    vars: {qeli_ssh_executable: " +
           ssh +
           "}\n"
           "deployments:\n"
           "  - {targets: [remote1], components: [server]}\n"
           "  - {targets: [remote1], components: [node, server]}\n"},
      {"/qel/defaults/server.yml", kServerDefaults},
      {"/qel/defaults/node.yml", kNodeDefaults},
  });
  DryRunOutput outcome = dryRun(fs, "/site/d.yml");
  ASSERT_THAT(outcome.error, Succeeded()) << outcome.output;
  EXPECT_EQ(componentHeaders(outcome.output),
            "COMPONENT [server on remote1]\nCOMPONENT [node on remote1]\n"
            "COMPONENT [server on remote1]\n");
  std::string log = dir.read("log");
  std::size_t gatherings = 0;
  // Counts the logged reads of os-release. Each argument arrives in single quotes, and the line
  // end in the pattern makes sure the command stops there.
  for (std::size_t at = log.find("'cat' '/etc/os-release'\n"); at != std::string::npos;
       at = log.find("'cat' '/etc/os-release'\n", at + 1)) {
    ++gatherings;
  }
  // Two, one for each deployment, not three for the components: facts are shared within a
  // deployment but not carried into the next.
  EXPECT_EQ(gatherings, 2u) << log;
  // The cached defaults, unlike the connection, do last across deployments.
  EXPECT_EQ(fs->readsOf("/qel/defaults/server.yml"), 1);
}

}  // namespace
}  // namespace qel::run
