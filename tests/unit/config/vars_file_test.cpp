/*
 * Checks how a YAML mapping becomes a set of variables, from text or through a file system, and
 * how values, empty documents and failures come out.
 */
#include "config/vars_file.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/error_matchers.h"
#include "support/memory_file_system.h"

namespace qel::config {
namespace {

using qel::testing::Succeeded;

TEST(VarsFileTest, ParsesAMappingOfVariables) {
  // An unquoted 10.10 is a number and loses its last zero, so a version has to be quoted to
  // survive. Map keys are rendered in sorted order, and the marked password stays encoded, since
  // parseVars does no decoding.
  Expected<Vars> vars = detail::parseVars(
      "port: 22\n"
      "version: 10.10\n"
      "quoted: '10.10'\n"
      "flag: yes\n"
      "enabled: true\n"
      "blank:\n"
      "password: W0JNR9F0FW6iO7EgNRZ=\n"
      "list: [a, 1]\n"
      "nested: {b: 2, a: x}\n");
  ASSERT_THAT(vars, Succeeded());
  const std::pair<const char*, const char*> texts[] = {
      {"port", "22"},       {"version", "10.1"}, {"quoted", "10.10"},
      {"flag", "yes"},      {"enabled", "true"}, {"blank", ""},
      {"password", "W0JNR9F0FW6iO7EgNRZ="},      {"list", "[a 1]"},
      {"nested", "map[a:x b:2]"},
  };
  for (auto [key, text] : texts) EXPECT_EQ(vars->string(key), text) << key;
  // A key without a value is defined but null, so its text is empty.
  EXPECT_TRUE(vars->isDefined("blank"));
  EXPECT_TRUE(vars->boolean("flag"));
}

TEST(VarsFileTest, EmptyDocumentsAndWrongTopLevels) {
  // A document with no content, or with just null, gives no variables and no error.
  for (const char* empty : {"", "\n", "# nothing here\n", "---\n", "~\n", "null\n"}) {
    Expected<Vars> vars = detail::parseVars(empty);
    ASSERT_THAT(vars, Succeeded()) << empty;
    EXPECT_TRUE(vars->empty()) << empty;
  }
  const std::pair<const char*, const char*> failures[] = {
      {"- a\n- b\n", "yaml: line 1, column 1: cannot decode a sequence into a mapping"},
      {"just text\n", "yaml: line 1, column 1: cannot decode a scalar into a mapping"},
      {"a: 1\n  b: 2\n", "yaml: line 2, column 4: illegal map value"},
  };
  for (auto [data, message] : failures) {
    Expected<Vars> vars = detail::parseVars(data);
    ASSERT_FALSE(vars) << data;
    EXPECT_EQ(vars.error().message(), message);
  }
}

TEST(VarsFileTest, LoadReadsThroughTheFileSystem) {
  testing::MemoryFileSystem fs;
  fs.notFound = Error("no such file");
  fs.files["/opt/qel/defaults/server.yml"] = "server_port: 8181\n";

  // An empty path stands for no file at all, and the result is an empty set rather than an error,
  // unlike the missing file at the end.
  Expected<Vars> none = loadVarsFS({}, fs, "");
  ASSERT_THAT(none, Succeeded());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(fs.reads.empty()) << "an empty path does not touch the file system";

  Expected<Vars> defaults = loadVarsFS({}, fs, "/opt/qel/defaults/server.yml");
  ASSERT_THAT(defaults, Succeeded());
  EXPECT_EQ(defaults->string("server_port"), "8181");

  Expected<Vars> missing = loadVarsFS({}, fs, "/opt/qel/settings.yml");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(fs.notFound));
}

}  // namespace
}  // namespace qel::config
