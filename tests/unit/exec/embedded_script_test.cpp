// The build step that embeds the shell scripts of src/exec/ (cmake/embed_script.cmake): which
// lines it leaves out, and that every byte it keeps arrives as it was.

#include <cstddef>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/local_executor.h"
#include "support/temp_dir.h"

namespace qel::exec {
namespace {

using ::testing::HasSubstr;

// The bytes of an array initialiser made of '\xNN', items.
std::string bytesOf(const std::string& initialiser) {
  std::string bytes;
  for (std::size_t at = initialiser.find("\\x"); at != std::string::npos;
       at = initialiser.find("\\x", at + 4)) {
    bytes += static_cast<char>(std::stoi(initialiser.substr(at + 2, 2), nullptr, 16));
  }
  return bytes;
}

Outcome embed(const qel::testing::TempDir& dir, const std::string& script) {
  Command command{
      {"cmake", "-DINPUT=" + dir.write("script.sh", script), "-DOUTPUT=" + (dir / "script.sh.inc"),
       "-P", QEL_SOURCE_DIR "/cmake/embed_script.cmake"},
      "",
      {},
      std::nullopt};
  return LocalExecutor().run({}, command);
}

TEST(EmbeddedScriptTest, LeavesOutWholeLineCommentsOnly) {
  struct Case {
    std::string script;
    std::string embedded;
  } cases[] = {
      {"#!/bin/sh\n# why\necho a # kept\n", "#!/bin/sh\necho a # kept\n"},
      {"# first\n  # indented\n\t#\n#\necho '#kept'\n# last\n", "echo '#kept'\n"},
      {"a\n#!/bin/sh\nb", "a\nb"},
      {"x='\n'\ny=\"[;\\$z]\" \xc3\xa9\n", "x='\n'\ny=\"[;\\$z]\" \xc3\xa9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    qel::testing::TempDir dir;
    Outcome outcome = embed(dir, c.script);
    ASSERT_EQ(outcome.result.exitCode, 0) << outcome.result.standardError;
    EXPECT_EQ(bytesOf(dir.read("script.sh.inc")), c.embedded);
  }
}

// The text functions of CMake stop at a NUL byte, and no shell would run such a script.
TEST(EmbeddedScriptTest, RefusesANulByte) {
  qel::testing::TempDir dir;
  Outcome outcome = embed(dir, std::string("echo a\0b\n# after\n", 17));
  EXPECT_NE(outcome.result.exitCode, 0);
  EXPECT_THAT(outcome.result.standardError, HasSubstr("holds a NUL byte"));
}

}  // namespace
}  // namespace qel::exec
