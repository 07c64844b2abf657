#include "trace/text_trace.h"

#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/quoting.h"
#include "trace/sensitive.h"

namespace qel::trace {
namespace {

using ::testing::HasSubstr;

TEST(SensitiveKeyTest, MatchesPartsAnywhereIgnoringCase) {
  for (const char* key :
       {"admin_pass", "orig_admin_pass", "db_pass", "SSHPASS", "Cookie", "private_key_file",
        "DB_Password", "api_TOKEN_x", "client_secret", "passage"}) {
    EXPECT_TRUE(isSensitiveKey(key)) << key;
  }
  for (const char* key : {"", "user", "server_fqdn", "ssl_key", "pas", "privatekey", "cook"}) {
    EXPECT_FALSE(isSensitiveKey(key)) << key;
  }
  EXPECT_EQ(maskValueForKey("qeli_pass", "hunter2"), "***");
  EXPECT_EQ(maskValueForKey("qeli_user", "root"), "root");
}

TEST(DebugValueTest, FormsOfValues) {
  struct Case {
    const char* key;
    Value value;
    const char* text;
  };
  const Case cases[] = {
      {"DB_Password", Value::List{Value("a"), Value("b")}, "***"},
      {"secrets", Value::Map{{"user", Value("u")}}, "***"},
      {"token", Value(), "***"},
      {"x", Value(), ""},
      {"x", Value("a b\nc"), "a b\nc"},
      {"x", Value::StringList{"a", "b c"}, "[a, b c]"},
      {"x", Value::StringList{}, "[]"},
      {"env", Value::StringMap{{"SSHPASS", "pw"}, {"PATH", "/usr/bin"}},
       "{PATH=/usr/bin, SSHPASS=***}"},
      {"x", Value::StringMap{}, "{}"},
      {"x", Value::Map{{"user", Value("u")}, {"secret", Value("s")}}, "{secret=***, user=u}"},
      {"x", Value::Map{{"a", Value()}, {"b", Value::Map{{"c", Value::StringList{"d", "e"}}}}},
       "{a=, b={c=[d, e]}}"},
      {"x", Value(-42), "-42"},
      {"x", Value(18446744073709551615ULL), "18446744073709551615"},
      {"x", Value(true), "true"},
      {"x", Value(1.5), "1.5"},
      {"x", Value(1e21), "1e+21"},
      {"x", Value(0.1 + 0.2), "0.30000000000000004"},
      {"x",
       Value::List{Value(1), Value("a b"), Value(), Value(false), Value(2.5),
                   Value::List{Value(2), Value()}, Value::StringList{"s", "t"},
                   Value::Map{{"token", Value("t")}, {"b", Value(1)}}},
       "[1 a b <nil> false 2.5 [2 <nil>] [s t] {b=1, token=***}]"},
      {"x", Value::List{}, "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::debugValue(c.key, c.value), c.text) << c.text;
}

TEST(PrintMapTest, EmptySortedAndMultiLine) {
  EXPECT_EQ(detail::printMap("vars", {}), "  vars: {}\n");
  EXPECT_EQ(
      detail::printMap(
          "vars", {{"a", Value("1")}, {"Z", Value("2")}, {"_", Value()}, {"m", Value("x\ny")}}),
      "  vars:\n"
      "    Z: 2\n"
      "    _: \n"
      "    a: 1\n"
      "    m: x\n"
      "y\n");
}

class TextTraceTest : public ::testing::Test {
 protected:
  std::string take() {
    std::string text = out.str();
    out.str("");
    return text;
  }

  std::ostringstream out;
  TextTrace debug{&out};
};

TEST_F(TextTraceTest, HeadersAndBlocks) {
  debug.component("server", "backup1", {{"server_fqdn", Value("b.example")}});
  debug.step("Install", "backup1", {});
  debug.module("text-line", {{"path", Value("/etc/x")}, {"create", Value(true)}});
  EXPECT_EQ(take(),
            "\nDEBUG component=server target=backup1\n"
            "  vars:\n"
            "    server_fqdn: b.example\n"
            "DEBUG step=Install target=backup1\n"
            "  vars: {}\n"
            "DEBUG module=text-line\n"
            "  params:\n"
            "    create: true\n"
            "    path: /etc/x\n");
}

TEST_F(TextTraceTest, CommandStartShowsInputLengthOnly) {
  exec::Command command{{"cat", "a b"}, "/tmp", {{"LANG", "C"}}, "twelve bytes"};
  debug.commandStart("local", command);
  EXPECT_EQ(take(),
            "DEBUG command.start kind=local\n"
            "  command:\n"
            "    argv: [cat, a b]\n"
            "    dir: /tmp\n"
            "    env: {LANG=C}\n"
            "    shell: 'cat' 'a b'\n"
            "    stdin_bytes: 12\n");

  debug.commandStart("ssh", exec::cmd("true"));
  EXPECT_EQ(take(),
            "DEBUG command.start kind=ssh\n"
            "  command:\n"
            "    argv: [true]\n"
            "    dir: \n"
            "    env: {}\n"
            "    shell: 'true'\n"
            "    stdin_bytes: 0\n");
}

TEST_F(TextTraceTest, CommandResultTrimsNewlinesAndShowsErrorOnlyWhenSet) {
  debug.commandResult("local", exec::cmd("true"), exec::Result{"a\n\n", "\n warn \n", 0}, Error());
  EXPECT_EQ(take(),
            "DEBUG command.result kind=local\n"
            "  result:\n"
            "    exit_code: 0\n"
            "    stderr: \n warn \n"
            "    stdout: a\n");

  debug.commandResult("local", exec::cmd("nope"), exec::Result{"", "", -1},
                      Error("exec: \"nope\": not found"));
  EXPECT_EQ(take(),
            "DEBUG command.result kind=local\n"
            "  result:\n"
            "    error: exec: \"nope\": not found\n"
            "    exit_code: -1\n"
            "    stderr: \n"
            "    stdout: \n");
}

// A described command gave no output: the trace shows the command that would have run instead,
// its arguments unquoted, and hides a secret in them as everywhere else.
TEST_F(TextTraceTest, DescribedCommandShowsWhatWouldHaveRun) {
  debug.addSecret("storepw");
  debug.commandResult("local", exec::cmd("keytool", "-storepass", "storepw", "/opt/a b.jks"),
                      exec::Result{.described = true}, Error());
  EXPECT_EQ(take(),
            "DEBUG command.result kind=local\n"
            "  result:\n"
            "    exit_code: 0\n"
            "    stderr: \n"
            "    stdout: [dry-run] [keytool -storepass *** /opt/a b.jks]\n");
}

TEST_F(TextTraceTest, FileSystemAddsErrorWithoutTouchingCallersMap) {
  const ValueMap params{{"path", Value("/etc/x")}, {"bytes", Value(0)}};
  debug.fileSystem("read", params, Error("file does not exist"));
  EXPECT_EQ(take(),
            "DEBUG fs.read\n"
            "  params:\n"
            "    bytes: 0\n"
            "    error: file does not exist\n"
            "    path: /etc/x\n");
  EXPECT_EQ(params.size(), 2u);

  debug.fileSystem("exists", {}, Error());
  EXPECT_EQ(take(), "DEBUG fs.exists\n  params: {}\n");
}

TEST_F(TextTraceTest, HidesLearnedSecretsInsideEveryText) {
  debug.component("server", "t1",
                  {{"db_pass", Value("s3cr3t")},
                   {"ports", Value::Map{{"api_token", Value(8181)}}},
                   {"use_password", Value(true)},
                   {"nested", Value::List{Value::Map{{"Cookie", Value("c=1")}}}}});
  debug.addSecret("storepw");
  take();

  debug.commandStart("ssh",
                     exec::cmd("tool", "--db=s3cr3t", "pass:storepw", "c=1", "port 8181", "true"));
  EXPECT_EQ(take(),
            "DEBUG command.start kind=ssh\n"
            "  command:\n"
            "    argv: [tool, --db=***, pass:***, ***, port ***, true]\n"
            "    dir: \n"
            "    env: {}\n"
            "    shell: 'tool' '--db=***' 'pass:***' '***' 'port ***' 'true'\n"
            "    stdin_bytes: 0\n");

  debug.commandResult("ssh", exec::cmd("sh"), exec::Result{"echo s3cr3t", "", 1},
                      Error("failed: storepw"));
  EXPECT_EQ(take(),
            "DEBUG command.result kind=ssh\n"
            "  result:\n"
            "    error: failed: ***\n"
            "    exit_code: 1\n"
            "    stderr: \n"
            "    stdout: echo ***\n");
}

TEST_F(TextTraceTest, LearnsBeforePrintingTheCallThatTeachesIt) {
  debug.module("ssh-command",
               {{"password", Value("pw9")}, {"remote_command", Value("'mervanth' 'pw9'")}});
  EXPECT_EQ(take(),
            "DEBUG module=ssh-command\n"
            "  params:\n"
            "    password: ***\n"
            "    remote_command: 'mervanth' '***'\n");

  exec::Command sshpass{
      {"sshpass", "-e", "ssh", "host", "echo envpw"}, "", {{"SSHPASS", "envpw"}}, {}};
  debug.commandStart("local", sshpass);
  EXPECT_EQ(take(),
            "DEBUG command.start kind=local\n"
            "  command:\n"
            "    argv: [sshpass, -e, ssh, host, echo ***]\n"
            "    dir: \n"
            "    env: {SSHPASS=***}\n"
            "    shell: 'sshpass' '-e' 'ssh' 'host' 'echo ***'\n"
            "    stdin_bytes: 0\n");
}

TEST_F(TextTraceTest, SecretsAreHiddenWholeAndInsideShellQuoting) {
  debug.addSecret("ab");
  debug.addSecret("abyy");
  debug.addSecret("it's");
  debug.addSecret("");
  // A quoted word inside a script run by /bin/sh -c, joined again, then quoted for sudo.
  std::string script = "openssl -passin " + exec::quoted("pass:it's") + " x abyy ab";
  std::string line = exec::shellJoin(exec::shellCommand(script));
  std::string elevated = "sudo -H -n -u 'root' -- /bin/sh -c " + exec::shellQuote(line);
  debug.module(
      "shell-run",
      {{"script", Value(script)}, {"line", Value(line)}, {"remote_command", Value(elevated)}});
  std::string trace = take();
  for (const char* clear : {"it'", "yy", "ab"}) {
    EXPECT_EQ(trace.find(clear), std::string::npos) << clear << " in " << trace;
  }
  EXPECT_NE(trace.find("    script: openssl -passin 'pass:***' x *** ***\n"), std::string::npos)
      << trace;
}

// Targets that run side by side each write their own trace; a secret that one learns is hidden in
// every other's, also when they learn and write at the same time.
TEST(SharedSecretsTest, TracesSharingSecretsHideWhatAnyOfThemLearned) {
  auto secrets = std::make_shared<LearnedSecrets>();
  std::ostringstream first;
  std::ostringstream second;
  TextTrace a(&first, secrets);
  TextTrace b(&second, secrets);
  TextTrace alone(&second);
  {
    std::jthread learning([&] {
      for (int i = 0; i < 200; ++i) a.addSecret("secret-" + std::to_string(i));
    });
    for (int i = 0; i < 200; ++i) b.module("shell-run", {{"script", Value("echo secret-7")}});
  }
  a.module("shell-run", {{"db_pass", Value("learned-by-a")}});
  b.module("shell-run", {{"script", Value("echo learned-by-a secret-199")}});
  alone.module("shell-run", {{"script", Value("echo learned-by-a")}});
  EXPECT_THAT(second.str(), HasSubstr("    script: echo *** ***\n"));
  EXPECT_THAT(second.str(), HasSubstr("    script: echo learned-by-a\n"));
}

TEST_F(TextTraceTest, SensitiveHeaderLinesInCapturedOutputAreHidden) {
  debug.commandResult("ssh", exec::cmd("curl"),
                      exec::Result{"HTTP/1.1 200 OK\r\nSet-Cookie: JSESSIONID=abc123; Path=/\r\n"
                                   "Content-Type: application/json\r\n\r\n{}",
                                   "", 0},
                      Error());
  std::string trace = take();
  EXPECT_EQ(trace.find("abc123"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Set-Cookie: ***"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Content-Type: application/json"), std::string::npos) << trace;

  debug.commandStart("ssh", exec::Command{{"echo", "JSESSIONID=abc123"}, "", {}, std::nullopt});
  EXPECT_EQ(take().find("abc123"), std::string::npos) << "the cookie stays hidden afterwards";
}

TEST(TextTraceStreamTest, WriteFailuresAreIgnoredAndNullMeansStandardOutput) {
  struct FailingBuffer : std::streambuf {
    int overflow(int) override { return traits_type::eof(); }
  } buffer;
  std::ostream broken(&buffer);
  broken.exceptions(std::ios::badbit);
  TextTrace failing(&broken);
  EXPECT_NO_THROW(failing.step("s", "t", {}));

  ::testing::internal::CaptureStdout();
  TextTrace standard;
  standard.step("s", "t", {});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "DEBUG step=s target=t\n  vars: {}\n");
}

}  // namespace
}  // namespace qel::trace
