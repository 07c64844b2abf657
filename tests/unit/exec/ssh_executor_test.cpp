/*
 * Checks how an SSH target's settings and a command become the argument list of the local ssh
 * client. Option texts are split into words, sshArgs puts them in a fixed order, and run quotes
 * the command into a single remote line as the last argument. Where only that list matters, a
 * RecordingExecutor takes the place of the local one and keeps the command, so no connection is
 * made. Order is part of what is tested, because the client keeps the first value given for an
 * option.
 */
#include "exec/ssh_executor.h"

#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "unit/exec/recording_executor.h"

namespace qel::exec {
namespace {

using qel::testing::Succeeded;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(SplitCLIArgsTest, Words) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  // The rules differ from a shell's in several ways. A backslash also escapes inside single
  // quotes, quotes with nothing in them make no word by themselves, and a carriage return does not
  // separate words. Unfinished text is accepted: an open quote runs to the end and a lone final
  // backslash is dropped. Bytes that are not valid UTF-8 pass through unchanged.
  const Case cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"  -o  BatchMode=no\t-v\n-4 ", {"-o", "BatchMode=no", "-v", "-4"}},
      {R"(-o "ProxyCommand=nc %h 22")", {"-o", "ProxyCommand=nc %h 22"}},
      {R"(a\ b)", {"a b"}},
      {R"('a\'b' "c\"d" "e\\f")", {"a'b", "c\"d", "e\\f"}},
      {R"('say "hi"' "it's")", {"say \"hi\"", "it's"}},
      {R"('a'b x"y"z)", {"ab", "xyz"}},
      {R"('' "" a "" '')", {"a"}},
      {R"(a''b)", {"ab"}},
      {"a\rb c\r", {"a\rb", "c\r"}},
      {R"(a\)", {"a"}},
      {R"(\\ \')", {"\\", "'"}},
      {R"(-o 'unclosed text)", {"-o", "unclosed text"}},
      {R"(x "unclosed\)", {"x", "unclosed"}},
      {"ключ=\\значение 'ü x' \\€", {"ключ=значение", "ü x", "€"}},
      {"\xff\xfe 'a\xc3'", {"\xff\xfe", "a\xc3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::splitCLIArgs(c.text), c.words) << c.text;
}

TEST(SSHExecutorTest, ArgumentOrderWithEveryOption) {
  // The three option texts are split into words, but the key path is a single value, so its space
  // survives. extraArgs come after the port and the key, and so cannot override them.
  SSHExecutor executor({.host = "db1.example",
                        .user = "deploy",
                        .port = "2222",
                        .privateKeyFile = "/keys/id ed",
                        .sshExecutable = "/opt/ssh",
                        .sshArgs = "-4 -v",
                        .commonArgs = R"(-o "ConnectTimeout=5")",
                        .extraArgs = "-o 'A=b c'"});
  EXPECT_THAT(
      executor.sshArgs("'true'"),
      ElementsAre("/opt/ssh", "-o", "BatchMode=yes", "-4", "-v", "-o", "ConnectTimeout=5", "-p",
                  "2222", "-i", "/keys/id ed", "-o", "A=b c", "deploy@db1.example", "'true'"));
}

TEST(SSHExecutorTest, MinimalArgumentsAndDestination) {
  SSHExecutor executor({.host = "db1"});
  EXPECT_THAT(executor.sshArgs("line"), ElementsAre("ssh", "-o", "BatchMode=yes", "db1", "line"));
  // The argument list is built from config on each call, so a change made after construction takes
  // effect in the next one.
  executor.config.user = "root";
  EXPECT_THAT(executor.sshArgs("line"),
              ElementsAre("ssh", "-o", "BatchMode=yes", "root@db1", "line"));
}

// The shared connection's options come right after BatchMode, so that the operator's own option
// texts cannot turn them off (the client keeps the first value of an option); without a control
// path the list is the plain one.
TEST(SSHExecutorTest, SharedConnectionOptions) {
  // Setting a password switches BatchMode to no, as the client refuses to ask for one in batch
  // mode.
  SSHConfig config{.host = "db1",
                   .user = "deploy",
                   .port = "2222",
                   .sshArgs = "-o ControlMaster=no",
                   .password = "pw",
                   .multiplex = Multiplex::kMaster};
  SSHExecutor executor(config);
  EXPECT_THAT(executor.sshArgs("line"),
              ElementsAre("ssh", "-o", "BatchMode=no", "-o", "ControlMaster=no", "-p", "2222",
                          "deploy@db1", "line"))
      << "multiplex alone shares nothing: only a control path does";

  executor.config.controlPath = "/tmp/qel-ssh-x/0.sock";
  // The operator's ControlMaster=no is still passed on, but it comes after ControlMaster=auto and
  // therefore has no effect.
  EXPECT_THAT(executor.sshArgs("line"),
              ElementsAre("ssh", "-o", "BatchMode=no", "-o", "ControlMaster=auto", "-o",
                          "ControlPersist=60", "-o", "ControlPath=/tmp/qel-ssh-x/0.sock", "-o",
                          "ControlMaster=no", "-p", "2222", "deploy@db1", "line"));
  // A control request uses the same options, so that it finds the same socket; -O and its word go
  // before the destination and no remote line follows.
  EXPECT_THAT(executor.controlArgs("exit"),
              ElementsAre("ssh", "-o", "BatchMode=no", "-o", "ControlMaster=auto", "-o",
                          "ControlPersist=60", "-o", "ControlPath=/tmp/qel-ssh-x/0.sock", "-o",
                          "ControlMaster=no", "-p", "2222", "-O", "exit", "deploy@db1"));
}

TEST(SSHExecutorTest, RemoteCommandLineIsQuotedAndElevated) {
  struct Case {
    bool elevate;
    std::string runAsUser;
    std::string remote;
  };
  // Without elevation the remote line is just the quoted words. With it that whole line is quoted
  // once more as the one argument of /bin/sh -c, so each quote from the first round turns into
  // '\''. An empty runAsUser means root.
  const Case cases[] = {
      {false, "", R"('printf' '%s\n' 'it'\''s $HOME')"},
      {true, "",
       R"(sudo -H -n -u 'root' -- /bin/sh -c )"
       R"(''\''printf'\'' '\''%s\n'\'' '\''it'\''\'\'''\''s $HOME'\''')"},
      {true, "mervanth",
       R"(sudo -H -n -u 'mervanth' -- /bin/sh -c )"
       R"(''\''printf'\'' '\''%s\n'\'' '\''it'\''\'\'''\''s $HOME'\''')"},
  };
  for (const Case& c : cases) {
    auto local = std::make_shared<RecordingExecutor>();
    SSHExecutor executor({.host = "h", .elevate = c.elevate, .runAsUser = c.runAsUser}, local);
    Outcome outcome = executor.run({}, cmd("printf", "%s\\n", "it's $HOME"));
    ASSERT_EQ(local->commands.size(), 1u);
    EXPECT_EQ(local->commands[0].args.back(), c.remote) << c.runAsUser;
    // The recorder answers with 7 and "out", which must come back unchanged.
    EXPECT_EQ(outcome.result.exitCode, 7);
    EXPECT_EQ(outcome.result.standardOutput, "out");
  }
}

TEST(SSHExecutorTest, EmptyCommandRunsNothing) {
  auto local = std::make_shared<RecordingExecutor>();
  SSHExecutor executor({.host = "h"}, local);
  // The command is refused before the local executor is called, so no ssh client starts for it.
  Outcome outcome = executor.run({}, Command{});
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error.message(), "empty command");
  EXPECT_TRUE(local->commands.empty());
}

// An environment would not reach the target: the command is refused, naming the variables but
// none of their values, and nothing starts.
TEST(SSHExecutorTest, CommandWithAnEnvironmentIsRefused) {
  auto local = std::make_shared<RecordingExecutor>();
  SSHExecutor executor({.host = "h"}, local);
  Command command = cmd("import-key");
  // The variables are given in the opposite order to the message, which lists the names sorted.
  command.env = {{"STORE_PASS", "s3cr3t"}, {"LANG", "C"}};
  Outcome outcome = executor.run({}, command);
  EXPECT_EQ(outcome.error.message(),
            "import-key: the environment (LANG, STORE_PASS) does not reach a command on an SSH "
            "target");
  EXPECT_EQ(outcome.result.exitCode, -1);
  EXPECT_TRUE(local->commands.empty());
}

TEST(SSHExecutorTest, MissingClientProgramIsAnError) {
  testing::TempDir dir;
  // No executor is passed in, so the run really tries to start the missing client and reports that
  // failure as its own error.
  SSHExecutor executor({.host = "h", .sshExecutable = dir / "no-such-ssh"});
  Outcome outcome = executor.run({}, cmd("true"));
  EXPECT_TRUE(outcome.error);
  EXPECT_EQ(outcome.result.exitCode, -1);
}

}  // namespace
}  // namespace qel::exec
