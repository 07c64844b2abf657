/*
 * Checks two debug wrappers, one around an executor and one around a file system, that record
 * calls in a text trace and hand the inner result back. Fakes take the place of the inner objects:
 * they return prepared results and keep some of what they were given, so a test can compare what
 * went in, what came out and the exact trace text. The expected text lists fields in alphabetical
 * order, so adding or renaming a field means changing these strings.
 */
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exec/debug_executor.h"
#include "files/debug_file_system.h"
#include "support/error_matchers.h"
#include "trace/text_trace.h"

namespace qel::trace {
namespace {

using qel::testing::Succeeded;

// Gives the same prepared outcome on each run and keeps the arguments in call order, so a test can
// see that the wrapper passed them on unchanged and only once.
class FakeExecutor final : public exec::Executor {
 public:
  explicit FakeExecutor(exec::Outcome outcome) : outcome_(std::move(outcome)) {}
  exec::Outcome run(std::stop_token, const exec::Command& command) override {
    received.push_back(command.args);
    return outcome_;
  }
  std::vector<std::vector<std::string>> received;

 private:
  exec::Outcome outcome_;
};

TEST(DebugExecutorTest, TracesAroundTheRunAndPassesTheOutcomeThrough) {
  struct Case {
    std::string kind;
    exec::Outcome outcome;
    std::string trace;
  };
  Error startFailure("fork/exec /usr/bin/nope: no such file or directory");
  // A command that ran and exited with 3 is no error, so its trace has no error line. One that
  // could not start has exit code -1 and does get the line. The empty kind is written as
  // "command".
  const Case cases[] = {
      {"", exec::Outcome{exec::Result{"out\n", "", 3}, Error()},
       "DEBUG command.start kind=command\n"
       "  command:\n"
       "    argv: [ls, /]\n"
       "    dir: \n"
       "    env: {}\n"
       "    shell: 'ls' '/'\n"
       "    stdin_bytes: 0\n"
       "DEBUG command.result kind=command\n"
       "  result:\n"
       "    exit_code: 3\n"
       "    stderr: \n"
       "    stdout: out\n"},
      {"ssh", exec::Outcome{exec::Result{"", "", -1}, startFailure},
       "DEBUG command.start kind=ssh\n"
       "  command:\n"
       "    argv: [ls, /]\n"
       "    dir: \n"
       "    env: {}\n"
       "    shell: 'ls' '/'\n"
       "    stdin_bytes: 0\n"
       "DEBUG command.result kind=ssh\n"
       "  result:\n"
       "    error: fork/exec /usr/bin/nope: no such file or directory\n"
       "    exit_code: -1\n"
       "    stderr: \n"
       "    stdout: \n"},
  };
  for (const auto& c : cases) {
    // A new stream for each case lets the whole trace be compared rather than searched.
    std::ostringstream out;
    auto next = std::make_shared<FakeExecutor>(c.outcome);
    exec::DebugExecutor executor(c.kind, next, std::make_shared<TextTrace>(&out));

    exec::Outcome outcome = executor.run({}, exec::cmd("ls", "/"));

    EXPECT_EQ(next->received, (std::vector<std::vector<std::string>>{{"ls", "/"}}));
    EXPECT_EQ(outcome.result.standardOutput, c.outcome.result.standardOutput);
    EXPECT_EQ(outcome.result.exitCode, c.outcome.result.exitCode);
    EXPECT_EQ(static_cast<bool>(outcome.error), static_cast<bool>(c.outcome.error));
    if (c.outcome.error) {
      // Callers test errors with is, so the wrapper must hand back one that still matches the
      // original failure, not just some error.
      EXPECT_TRUE(outcome.error.is(c.outcome.error));
    }
    EXPECT_EQ(out.str(), c.trace);
  }
}

TEST(DebugExecutorTest, WithoutTraceOnlyRuns) {
  auto next = std::make_shared<FakeExecutor>(exec::Outcome{exec::Result{"x", "", 0}, Error()});
  // A null trace is allowed; the call is then forwarded once and nothing is recorded.
  exec::DebugExecutor executor("local", next, nullptr);
  EXPECT_EQ(executor.run({}, exec::cmd("true")).result.standardOutput, "x");
  EXPECT_EQ(next->received.size(), 1u);
}

// Answers every operation with what the test put in, and counts the calls.
class FakeFileSystem final : public FileSystem {
 public:
  Expected<std::string> readFile(std::stop_token, const std::string&) override {
    ++calls;
    return content;
  }
  Error writeFile(std::stop_token, const std::string&, std::string_view data, FileMode) override {
    ++calls;
    written = std::string(data);
    return error;
  }
  Error mkdirAll(std::stop_token, const std::string&, FileMode) override {
    ++calls;
    return error;
  }
  Expected<bool> exists(std::stop_token, const std::string&) override {
    ++calls;
    return answer;
  }

  // content and answer hold either a value or an error, so a single field sets up both the good
  // and the failing result. error is shared by writeFile and mkdirAll and starts out as success.
  Expected<std::string> content;
  Expected<bool> answer = false;
  Error error;
  std::string written;
  int calls = 0;
};

class DebugFileSystemTest : public ::testing::Test {
 protected:
  // Returns the trace gathered so far and empties the stream, so each check sees only the calls
  // made since the last one.
  std::string take() {
    std::string text = out.str();
    out.str("");
    return text;
  }

  // Members are built from top to bottom, and fs uses both out and next, so it has to stay last.
  std::ostringstream out;
  std::shared_ptr<FakeFileSystem> next = std::make_shared<FakeFileSystem>();
  files::DebugFileSystem fs{next, std::make_shared<TextTrace>(&out)};
};

TEST_F(DebugFileSystemTest, ReadPassesContentOrErrorThrough) {
  next->content = "hello";
  EXPECT_EQ(fs.readFile({}, "/etc/x"), "hello");
  EXPECT_EQ(take(), "DEBUG fs.read\n  params:\n    bytes: 5\n    path: /etc/x\n");

  // A failed read is traced with a byte count of 0 and an added error line.
  next->content = fail(kFileNotFound);
  Expected<std::string> missing = fs.readFile({}, "/etc/y");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(kFileNotFound));
  EXPECT_EQ(take(),
            "DEBUG fs.read\n  params:\n    bytes: 0\n    error: file does not exist\n"
            "    path: /etc/y\n");
}

TEST_F(DebugFileSystemTest, WriteAndMkdirShowModesInOctal) {
  struct Case {
    FileMode mode;
    const char* text;
  };
  // Modes are padded to four octal digits and cut to the lowest nine bits: 07 gives 0007, and
  // 01777 loses its sticky bit and gives 0777.
  for (auto [mode, text] :
       {Case{0644, "0644"}, Case{0600, "0600"}, Case{07, "0007"}, Case{01777, "0777"}}) {
    EXPECT_THAT(fs.writeFile({}, "/a b", "data\n", mode), Succeeded());
    EXPECT_EQ(take(), fmt::format("DEBUG fs.write\n  params:\n    bytes: 5\n    mode: {}\n"
                                  "    path: /a b\n",
                                  text));
  }
  EXPECT_EQ(next->written, "data\n");

  // Set only after the loop, because writeFile returns this same field and would fail there.
  next->error = Error("remote mkdir failed with exit code 1: denied");
  Error error = fs.mkdirAll({}, "/opt/d", 0755);
  EXPECT_TRUE(error.is(next->error));
  EXPECT_EQ(take(),
            "DEBUG fs.mkdir\n  params:\n    error: remote mkdir failed with exit code 1: denied\n"
            "    mode: 0755\n    path: /opt/d\n");
}

TEST_F(DebugFileSystemTest, ExistsShowsTheAnswer) {
  next->answer = true;
  EXPECT_EQ(fs.exists({}, "/x"), true);
  EXPECT_EQ(take(), "DEBUG fs.exists\n  params:\n    exists: true\n    path: /x\n");

  // A failed lookup is traced as "exists: false" too, so only the error line tells it from a plain
  // no. The caller still receives the error itself.
  Error denied("stat /x: permission denied");
  next->answer = fail(denied);
  Expected<bool> answer = fs.exists({}, "/x");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().is(denied));
  EXPECT_EQ(take(),
            "DEBUG fs.exists\n  params:\n    error: stat /x: permission denied\n"
            "    exists: false\n    path: /x\n");
  // One inner call for each of the two lookups: tracing the answer must not ask for it again.
  EXPECT_EQ(next->calls, 2);
}

}  // namespace
}  // namespace qel::trace
