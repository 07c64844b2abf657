// The deployment files shipped as examples are valid, and what they promise holds.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "config/deployment.h"
#include "config/vars_file.h"
#include "run/deployment_run.h"
#include "support/error_matchers.h"
#include "support/read_file.h"
#include "util/path.h"

namespace qel::run {
namespace {

using qel::testing::readFile;
using qel::testing::Succeeded;

// Both levels are read with the parsers of the config code: the deployment file itself, then the
// settings file of each component that names one. The directory is not searched recursively, so a
// .yml file in a subdirectory is not read as a deployment.
TEST(ExamplesTest, EveryDeploymentFileAndItsSettingsFilesRead) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QEL_SOURCE_DIR "/examples")) {
    if (entry.path().extension() != ".yml") continue;
    ++files;
    std::string path = entry.path().string();
    Expected<config::Config> config = config::parse(readFile(path));
    ASSERT_THAT(config, Succeeded()) << path;
    for (const config::Deployment& deployment : config->deployments) {
      for (const config::ComponentSpec& component : deployment.components) {
        if (component.settingsFile.empty()) continue;
        // A settings file is looked up relative to the deployment file that names it, so the path
        // of that file has to go in as well.
        std::string settings = path::resolveRelative(path, component.settingsFile);
        ASSERT_TRUE(std::filesystem::exists(settings)) << path << " names " << settings;
        Expected<config::Vars> vars = config::detail::parseVars(readFile(settings));
        EXPECT_THAT(vars, Succeeded()) << settings;
      }
    }
  }
  // Without this count the test would pass with nothing checked, for instance if the examples
  // moved or took another extension.
  EXPECT_GE(files, 5);
}

TEST(ExamplesTest, Base64MarkedSecretsDecodeToTheirPlaceholders) {
  Expected<config::Config> config =
      config::parse(readFile(QEL_SOURCE_DIR "/examples/base64-secret.yml"));
  ASSERT_THAT(config, Succeeded());
  // The variables hold the decoded text once parse returns, so a reader of them does no base64
  // step of its own.
  EXPECT_EQ(config->vars.string("admin_pass"), "CHANGE-ME-admin-password");
  EXPECT_EQ(config->vars.string("db_pass"), "CHANGE-ME-database-password");
}

}  // namespace
}  // namespace qel::run
