/*
 * Checks the installation of a product package through the real modules, with stub scripts in
 * place of the package tools. The fixture writes the stubs into a temporary directory, puts that
 * directory on the search path and builds a Context. The tests then compare the command lines the
 * stubs recorded, the returned error and, for a downgrade, the report. The recording is one file
 * per test, so it is deleted between installations that are checked separately.
 */
#include "install/product_package.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/local_executor.h"
#include "files/local_file_system.h"
#include "install/modules.h"
#include "support/error_matchers.h"
#include "support/install_context.h"
#include "support/temp_dir.h"
#include "unit/modules/recorded_calls.h"

namespace qel::install {
namespace {

using qel::testing::Succeeded;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const ProductPackage kNode = productPackageOf(config::ComponentName::kNode);

// A Debian target on this machine whose apt-get and dpkg-query are stubs, and whose dpkg, asked
// to compare versions, is the real one.
class ProductPackageTest : public ::testing::Test {
 protected:
  ProductPackageTest() {
    // Answers 1.1-1 whatever was installed before, so the requested versions in these tests are
    // compared with 1.1-1.
    dir.writeStub("bin/dpkg-query", testing::recordCall(dir / "calls") + "echo 'installed 1.1-1'");
    // Prints 1.0-1 for whichever version is asked for, which fits the downgrade test, the one that
    // checks the report.
    dir.writeStub("bin/apt-get", testing::recordCall(dir / "calls") +
                                     "echo 'Setting up mervanth-node (1.0-1) ...'");
  }

  // Makes new modules for the Context, while the change recorder and the report stream belong to
  // the fixture. Two Contexts made in one test therefore write to the same report.
  Context context(config::Vars vars) {
    Context ctx;
    ctx.target.name = "node7";
    ctx.platform.osFamily = platform::OSFamily::kDebian;
    ctx.vars = std::move(vars);
    ctx.modules = newModules(std::make_shared<exec::LocalExecutor>(),
                             std::make_shared<files::LocalFileSystem>(), false, nullptr, changes);
    qel::testing::reportTo(ctx, report);
    return ctx;
  }
  // Lists the recorded commands in the order they ran, with arguments in brackets, so that an
  // argument containing a blank can be told from two arguments.
  std::vector<std::string> calls() const { return testing::recordedCalls(dir, "calls"); }

  // Has to be declared before path, whose initializer uses it. Destruction runs the other way
  // round, so the search path is restored before the directory goes.
  testing::TempDir dir;
  testing::ScopedPathPrefix path{dir / "bin"};
  std::shared_ptr<modules::ChangeRecorder> changes =
      std::make_shared<modules::ChangeRecorder>(std::make_shared<trace::LearnedSecrets>());
  std::ostringstream report;
};

// A null version passes, as it asks for no particular one, but an empty text is refused. The whole
// text has to match: "1.2" followed by a line break fails on its last character, and "-y" on its
// first. "1:2.0~rc1+b1" shows that punctuation is accepted after the first character.
TEST_F(ProductPackageTest, VersionTextNamesTheVariableAndTheTarget) {
  const struct {
    Value version;
    bool refused;
  } cases[] = {
      {Value(), false},        {Value("1.2-1"), false}, {Value("1:2.0~rc1+b1"), false},
      {Value(""), true},       {Value("-y"), true},     {Value("1.2 --force"), true},
      {Value("1.2;id"), true}, {Value("1.2\n"), true},
  };
  for (const auto& c : cases) {
    Error error = refuseVersionText(config::Vars(ValueMap{{"mervanth_node_version", c.version}}),
                                    "node7", config::ComponentName::kNode);
    if (c.refused) {
      EXPECT_EQ(error.message(),
                "mervanth_node_version of target node7 is no package version: it starts with a "
                "letter or a digit and holds only letters, digits and . + ~ : _ -");
    } else {
      EXPECT_THAT(error, Succeeded());
    }
  }
  // The check works on the text alone and must not start a package tool.
  EXPECT_THAT(calls(), IsEmpty());
}

// Asks twice for 1.0-1 while 1.1-1 is installed, first without mervanth_allow_downgrade and then
// with it set to true.
TEST_F(ProductPackageTest, DowngradeIsRefusedUnlessAllowed) {
  Context refusing = context(config::Vars(ValueMap{{"mervanth_node_version", "1.0-1"}}));
  Error refused = installProductPackage(refusing, "Install the Node", kNode);
  EXPECT_EQ(refused.message(),
            "Install the Node: mervanth_node_version 1.0-1 is older than the installed 1.1-1: "
            "refusing to downgrade mervanth-node unless mervanth_allow_downgrade is true");
  // The query is the sole command: the refusal comes before apt-get is started.
  EXPECT_THAT(calls(), ElementsAre("dpkg-query [--show] [--showformat=${db:Status-Status} "
                                   "${Version}] [mervanth-node]"));

  std::filesystem::remove(dir / "calls");
  Context allowing = context(config::Vars(
      ValueMap{{"mervanth_node_version", "1.0-1"}, {"mervanth_allow_downgrade", true}}));
  ASSERT_THAT(installProductPackage(allowing, "Install the Node", kNode), Succeeded());
  // The option that permits a downgrade is passed here because 1.0-1 is older than 1.1-1; the next
  // test shows it left out for newer and equal versions.
  EXPECT_EQ(calls().back(), "apt-get [-y] [install] [--allow-downgrades] [mervanth-node=1.0-1]");
  // The package manager named the new version; the one it replaced comes from the query before.
  EXPECT_THAT(report.str(), HasSubstr("\n    + mervanth-node 1.1-1 -> 1.0-1\n"));
}

// With 1.1-1 installed, 1.2-1 is newer and 1.1-1 equal, so neither is a downgrade. A null version
// behaves like a missing one: the package name goes to apt-get without "=version".
TEST_F(ProductPackageTest, UpgradeAndUnpinnedInstallAskForNoDowngrade) {
  const struct {
    config::Vars vars;
    std::string install;
  } cases[] = {
      {config::Vars(ValueMap{{"mervanth_node_version", "1.2-1"}}),
       "apt-get [-y] [install] [mervanth-node=1.2-1]"},
      {config::Vars(ValueMap{{"mervanth_node_version", "1.1-1"}}),
       "apt-get [-y] [install] [mervanth-node=1.1-1]"},
      {config::Vars(ValueMap{{"mervanth_node_version", nullptr}}),
       "apt-get [-y] [install] [mervanth-node]"},
      {config::Vars(), "apt-get [-y] [install] [mervanth-node]"},
  };
  for (const auto& c : cases) {
    // Removing a file that does not exist is no error, so this also works in the first round,
    // before a command has been recorded.
    std::filesystem::remove(dir / "calls");
    Context ctx = context(c.vars);
    ASSERT_THAT(installProductPackage(ctx, "Install the Node", kNode), Succeeded());
    EXPECT_EQ(calls().back(), c.install);
  }
}

}  // namespace
}  // namespace qel::install
