/*
 * Checks how a target's variables become an SSH configuration and then an open connection. The
 * sshConfig tests compare fields only and connect to nothing. The checkConnectionValues cases pin
 * exact refusal messages, and each refused case is run again through openTarget to show that the
 * same message comes out there. The tests that get as far as starting ssh name an executable that
 * does not exist, so no remote host is needed. The local test opens a dry-run connection and
 * compares what the trace records with what changes on disk.
 */
#include "run/target_connection.h"

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/platform_facts.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "trace/text_trace.h"
#include "util/format.h"

namespace qel::run {
namespace {

using config::Vars;
using qel::testing::FailedWith;
using qel::testing::Succeeded;
using ::testing::StartsWith;

TEST(FirstNonEmptyTest, TakesTheFirstValueThatIsNotBlankAsWritten) {
  // Blankness only decides whether a value is skipped; the chosen one keeps its spaces. Here ""
  // and "  " are passed over and " b " comes back untrimmed.
  EXPECT_EQ(detail::firstNonEmpty({"", "  ", " b ", "c"}), " b ");
  // Blank values alone and an empty list both give "", so a caller cannot tell the two apart.
  EXPECT_EQ(detail::firstNonEmpty({"\t\n", ""}), "");
  EXPECT_EQ(detail::firstNonEmpty({}), "");
}

TEST(SSHConfigTest, DefaultsWhenNothingIsSet) {
  exec::SSHConfig config = sshConfig("backup1", Vars());
  // The target's name stands in for the host that is not set. The executable and the run-as user
  // have fixed fallbacks, while user, port and key file stay empty.
  EXPECT_EQ(config.host, "backup1");
  EXPECT_EQ(config.user, "");
  EXPECT_EQ(config.port, "");
  EXPECT_EQ(config.privateKeyFile, "");
  EXPECT_EQ(config.sshExecutable, "ssh");
  EXPECT_EQ(config.password, "");
  EXPECT_FALSE(config.elevate);
  EXPECT_EQ(config.runAsUser, "root");
  EXPECT_EQ(config.multiplex, exec::Multiplex::kOff);
  EXPECT_FALSE(config.elevatePerCommand);
  EXPECT_EQ(config.controlPath, "");
}

TEST(SSHConfigTest, EveryVariableReachesItsField) {
  // The values differ from the defaults checked in the test above, so a variable that is not read,
  // or that lands in the wrong field, shows up as a failure.
  Vars vars(ValueMap{
      {"qeli_host", "10.0.0.7"},
      {"qeli_user", "deploy"},
      {"qeli_port", 2222},
      {"qeli_ssh_private_key_file", "/keys/id"},
      {"qeli_ssh_executable", "/opt/ssh"},
      {"qeli_ssh_args", "-4"},
      {"qeli_ssh_common_args", "-o Compression=yes"},
      {"qeli_ssh_extra_args", "-v"},
      {"qeli_password", "s3cret"},
      {"qeli_elevate", true},
      {"qeli_run_as_user", "backup"},
      {"qeli_ssh_multiplex", "yes"},
      {"qeli_elevate_per_command", "yes"},
  });
  exec::SSHConfig config = sshConfig("backup1", vars);
  EXPECT_EQ(config.host, "10.0.0.7");
  EXPECT_EQ(config.user, "deploy");
  // The port was given as the number 2222 and is kept as text.
  EXPECT_EQ(config.port, "2222");
  EXPECT_EQ(config.privateKeyFile, "/keys/id");
  EXPECT_EQ(config.sshExecutable, "/opt/ssh");
  EXPECT_EQ(config.sshArgs, "-4");
  EXPECT_EQ(config.commonArgs, "-o Compression=yes");
  EXPECT_EQ(config.extraArgs, "-v");
  EXPECT_EQ(config.password, "s3cret");
  EXPECT_TRUE(config.elevate);
  EXPECT_EQ(config.runAsUser, "backup");
  EXPECT_EQ(config.multiplex, exec::Multiplex::kSession);
  EXPECT_TRUE(config.elevatePerCommand);
  EXPECT_EQ(config.controlPath, "") << "only the run hands out control sockets";
}

TEST(SSHConfigTest, MultiplexModes) {
  // The text "yes", true and the number 1 all give kSession. The match on "master" is
  // case-sensitive: "Master" is not refused but turns multiplexing off, just as "no" does.
  const std::pair<Value, exec::Multiplex> cases[] = {
      {Value("master"), exec::Multiplex::kMaster}, {Value("yes"), exec::Multiplex::kSession},
      {Value(true), exec::Multiplex::kSession},    {Value(1), exec::Multiplex::kSession},
      {Value("no"), exec::Multiplex::kOff},        {Value(false), exec::Multiplex::kOff},
      {Value("Master"), exec::Multiplex::kOff},
  };
  for (const auto& [value, mode] : cases) {
    exec::SSHConfig config = sshConfig("t1", Vars(ValueMap{{"qeli_ssh_multiplex", value}}));
    EXPECT_EQ(config.multiplex, mode) << formatValue(value);
  }
}

TEST(SSHConfigTest, SelectionRules) {
  struct Case {
    const char* name;
    ValueMap vars;
    // These are the expected results. The cases fill them by position and all five share one type,
    // so swapping two of them here still compiles and quietly changes what each case expects.
    std::string host, privateKeyFile, sshExecutable, password, runAsUser;
    bool elevate;
  };
  // Blank values are not treated alike. A host of " " is kept and only null falls back to the
  // name, while a blank key file, password or run-as user is skipped for the next source.
  // Passwords are tried as qeli_password, qeli_ssh_pass, then qeli_pass: with "   ", "pw2" and
  // "pw3" the result is "pw2". A value that is chosen keeps its spaces, as " pw3 " shows.
  const Case cases[] = {
      {"blank host is still a host", {{"qeli_host", " "}}, " ", "", "ssh", "", "root", false},
      {"null host falls back to the name",
       {{"qeli_host", nullptr}},
       "t1",
       "",
       "ssh",
       "",
       "root",
       false},
      {"second key variable when the first is blank",
       {{"qeli_ssh_private_key_file", "  "}, {"qeli_private_key_file", "/k"}},
       "t1",
       "/k",
       "ssh",
       "",
       "root",
       false},
      {"first key variable wins",
       {{"qeli_ssh_private_key_file", "/a"}, {"qeli_private_key_file", "/b"}},
       "t1",
       "/a",
       "ssh",
       "",
       "root",
       false},
      {"blank password skipped for the next one",
       {{"qeli_password", "   "}, {"qeli_ssh_pass", "pw2"}, {"qeli_pass", "pw3"}},
       "t1",
       "",
       "ssh",
       "pw2",
       "root",
       false},
      {"last password variable", {{"qeli_pass", " pw3 "}}, "t1", "", "ssh", " pw3 ", "root", false},
      {"empty executable and blank user",
       {{"qeli_ssh_executable", ""}, {"qeli_run_as_user", " "}},
       "t1",
       "",
       "ssh",
       "",
       "root",
       false},
      {"elevate yes", {{"qeli_elevate", "yes"}}, "t1", "", "ssh", "", "root", true},
      {"elevate on is not a yes", {{"qeli_elevate", "on"}}, "t1", "", "ssh", "", "root", false},
      {"elevate 1", {{"qeli_elevate", 1}}, "t1", "", "ssh", "", "root", true},
  };
  for (const Case& c : cases) {
    // The name is t1 for each case, so an expected host of "t1" means that the fallback to the
    // name was taken.
    exec::SSHConfig config = sshConfig("t1", Vars(c.vars));
    EXPECT_EQ(config.host, c.host) << c.name;
    EXPECT_EQ(config.privateKeyFile, c.privateKeyFile) << c.name;
    EXPECT_EQ(config.sshExecutable, c.sshExecutable) << c.name;
    EXPECT_EQ(config.password, c.password) << c.name;
    EXPECT_EQ(config.runAsUser, c.runAsUser) << c.name;
    EXPECT_EQ(config.elevate, c.elevate) << c.name;
  }
}

TEST(OpenTargetTest, UnsupportedConnectionNamesTargetAndValueAsWritten) {
  // The match is exact: a capital letter or a leading space is enough to make "local" unsupported.
  // The message repeats the value unchanged, so the stray space stays visible.
  for (const char* connection : {"Local", " local", "telnet"}) {
    Expected<TargetConnection> opened =
        openTarget({}, "web1", Vars(ValueMap{{"qeli_connection", connection}}), false, nullptr);
    ASSERT_FALSE(opened) << connection;
    EXPECT_EQ(opened.error().message(),
              std::string("target web1 uses unsupported qeli_connection=") + connection);
  }
}

// ssh reads a destination that starts with "-" as an option, so a host or user value could add
// options (a ProxyCommand, say) to the fixed argument list.
TEST(ConnectionValuesTest, RefusesHostsAndUsersThatSSHWouldMisreadAndUnreadableRetries) {
  // Host, user and name refusals share these two endings, so the cases spell out only the part
  // that differs.
  const std::string option = R"( starts with "-", which ssh would read as an option)";
  const std::string unfit = " contains whitespace or a control character";
  struct Case {
    std::string name;
    ValueMap vars;
    std::string message;  // empty: accepted
  };
  // The dash is reported ahead of whitespace: "-oProxyCommand=touch /tmp/x" has both and gets the
  // dash message. The target's name is held to the same rules only when it serves as the host, so
  // "-web1" is refused alone but accepted with qeli_host set. Dashes inside a value and UTF-8
  // letters pass, and a local connection accepts host and user values that ssh could not take.
  // Retries start at 0, and the pause must parse as a duration such as 500ms.
  const Case cases[] = {
      {"web1",
       {{"qeli_host", "-oProxyCommand=touch /tmp/x"}},
       R"(target "web1": qeli_host "-oProxyCommand=touch /tmp/x")" + option},
      {"web1",
       {{"qeli_user", "-oProxyCommand=x"}},
       R"(target "web1": qeli_user "-oProxyCommand=x")" + option},
      {"web1", {{"qeli_host", "web 1"}}, R"(target "web1": qeli_host "web 1")" + unfit},
      {"web1", {{"qeli_host", "web1\n"}}, R"(target "web1": qeli_host "web1\n")" + unfit},
      {"web1", {{"qeli_user", "ro\tot"}}, R"(target "web1": qeli_user "ro\tot")" + unfit},
      {"web1", {{"qeli_user", "root\x7f"}}, R"(target "web1": qeli_user "root\x7f")" + unfit},
      {"-web1",
       {},
       R"(target "-web1" has no qeli_host, and its name, the host to connect to,)" + option},
      {"web 1",
       {{"qeli_host", ""}},
       R"(target "web 1" has no qeli_host, and its name, the host to connect to,)" + unfit},
      {"-web1", {{"qeli_host", "web1.example"}}, ""},
      {"web-1", {{"qeli_host", "web-1.example"}, {"qeli_user", "back-up"}}, ""},
      {"web1", {{"qeli_host", "h\xc3\xb4te"}, {"qeli_user", "\xc3\xa9mile"}}, ""},
      {"web1", {{"qeli_connection", "local"}, {"qeli_host", "-x"}, {"qeli_user", "a b"}}, ""},
      {"web1",
       {{"qeli_connect_retries", "-1"}},
       R"(target "web1": qeli_connect_retries "-1" is no whole number of at least 0)"},
      {"web1",
       {{"qeli_connect_retries", "two"}},
       R"(target "web1": qeli_connect_retries "two" is no whole number of at least 0)"},
      {"web1",
       {{"qeli_connect_retry_pause", "soon"}},
       R"(target "web1": qeli_connect_retry_pause "soon": invalid duration "soon")"},
      {"web1", {{"qeli_connect_retries", 0}, {"qeli_connect_retry_pause", "500ms"}}, ""},
  };
  for (const Case& c : cases) {
    // Many cases share the name web1, so the expected message is added to tell them apart in a
    // failure.
    SCOPED_TRACE(c.name + " " + c.message);
    Error error = checkConnectionValues(c.name, Vars(c.vars));
    // An accepted case expects an empty message, so this one comparison covers both outcomes.
    EXPECT_EQ(error.message(), c.message);
    if (c.message.empty()) continue;
    // Refused before the client runs: the client named here does not exist.
    ValueMap vars = c.vars;
    vars["qeli_ssh_executable"] = "/nonexistent/ssh";
    Expected<TargetConnection> opened = openTarget({}, c.name, Vars(vars), false, nullptr);
    // Had the client been started, the error would begin with "collect platform info for", as in
    // the next test.
    EXPECT_THAT(opened, FailedWith(c.message));
  }
}

TEST(OpenTargetTest, AbsentNullOrEmptyConnectionMeansSSH) {
  const ValueMap cases[] = {
      {},
      {{"qeli_connection", nullptr}},
      {{"qeli_connection", ""}},
  };
  // Taken by value because the cases are const and the loop adds a key to its own copy.
  for (ValueMap vars : cases) {
    vars["qeli_ssh_executable"] = "/nonexistent/ssh";
    Expected<TargetConnection> opened = openTarget({}, "web1", Vars(vars), false, nullptr);
    // Failing while platform facts are collected shows that the ssh executable was tried, and so
    // that SSH was chosen. StartsWith leaves the underlying start error open.
    EXPECT_THAT(opened, FailedWith(StartsWith("collect platform info for web1: ")));
  }
}

TEST(OpenTargetTest, LocalTargetHasTheInstallerHostsFactsAndTracedAccess) {
  // Declared before the trace and the connection that write to it, so it is destroyed after them.
  std::ostringstream trace;
  auto debug = std::make_shared<trace::TextTrace>(&trace);
  Expected<TargetConnection> opened =
      openTarget({}, "here", Vars(ValueMap{{"qeli_connection", "local"}}), true, debug);
  ASSERT_THAT(opened, Succeeded());
  // The facts are read again straight from the provider, so the expected values follow whatever
  // machine runs the test.
  Expected<platform::PlatformInfo> facts = platform::OSReleasePlatformInfoProvider{}.platformInfo();
  ASSERT_THAT(facts, Succeeded());
  EXPECT_EQ(opened->platform.vars(), facts->vars());
  EXPECT_FALSE(opened->remote);
  // This has to come before the calls below, which add to the trace.
  EXPECT_EQ(trace.str(), "") << "gathering local facts runs no command";

  // The trace sits outside the dry run's runner: it shows what a described command would run.
  exec::Outcome outcome = opened->exec->run({}, exec::cmd("touch", "/nonexistent/never"));
  EXPECT_THAT(outcome.error, Succeeded());
  // A described command was not executed. Its standard output stays empty for the caller, and the
  // "[dry-run] [touch /nonexistent/never]" text appears only in the trace.
  EXPECT_TRUE(outcome.result.described);
  EXPECT_EQ(outcome.result.standardOutput, "");
  // Lookups still answer from the host during a dry run. value_or(false) turns a failed lookup
  // into a failed expectation.
  EXPECT_TRUE(opened->fs->exists({}, "/etc/os-release").value_or(false));
  EXPECT_NE(trace.str().find("DEBUG command.start kind=local"), std::string::npos) << trace.str();
  EXPECT_NE(trace.str().find("DEBUG command.result kind=local\n"
                             "  result:\n"
                             "    exit_code: 0\n"
                             "    stderr: \n"
                             "    stdout: [dry-run] [touch /nonexistent/never]\n"),
            std::string::npos)
      << trace.str();
  EXPECT_NE(trace.str().find("DEBUG fs.exists"), std::string::npos) << trace.str();

  // The dry run is the connection's own: a module that writes anyway changes nothing.
  EXPECT_TRUE(opened->exec->dryRun());
  // The directory is real and writable, so a write that did go through would leave something for
  // the exists checks to find.
  qel::testing::TempDir dir;
  // Both calls report success although nothing is written, so code running under a dry run carries
  // on past them.
  EXPECT_THAT(opened->fs->writeFile({}, dir / "written", "x", 0644), Succeeded());
  EXPECT_THAT(opened->fs->mkdirAll({}, dir / "made", 0755), Succeeded());
  EXPECT_FALSE(std::filesystem::exists(dir / "written"));
  EXPECT_FALSE(std::filesystem::exists(dir / "made"));
}

}  // namespace
}  // namespace qel::run
