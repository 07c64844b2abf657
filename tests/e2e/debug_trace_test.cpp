// A full installation with -debug on fresh hosts: the trace shows the work, and no secret of the
// deployment appears in it in any form (as given, shell-quoted, Tcl-escaped or inside JSON).

#include <gtest/gtest.h>

#include "e2e/deployment.h"

namespace qel::e2e {
namespace {

TEST(DebugTraceTest, FullRunWithDebugPrintsNoSecret) {
  if (std::string reason = cannotBootHosts(); !reason.empty()) GTEST_SKIP() << reason;
  Testbed bed({"server1", "node1"});
  ASSERT_TRUE(bed.ready());
  Secrets secrets;
  std::string deployment = writeDeployment(bed, secrets);

  InstallerOutcome run = runInstaller(bed.dir(), {"-deployment", deployment, "-debug"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("\nupdated: [server1] Change the default admin password\n"), std::string::npos);
  EXPECT_NE(run.out.find("\nupdated: [node1] Register the Node\n"), std::string::npos);
  EXPECT_NE(run.out.find("DEBUG module=ssh-command"), std::string::npos);
  EXPECT_NE(run.out.find("***"), std::string::npos);

  const struct {
    const char* name;
    std::string value;
  } kSecrets[] = {
      {"admin password", secretCore(secrets.adminPass)},
      {"initial admin password", secretCore(bed.initialAdminPassword())},
      {"database password", secretCore(secrets.dbPass)},
      {"store password", kStorePassword},
      {"SSH password", secretCore(bed.host(1).rootPassword)},
  };
  for (const auto& secret : kSecrets) {
    EXPECT_EQ(run.out.find(secret.value), std::string::npos) << "the " << secret.name << " is in the trace";
    EXPECT_EQ(run.err.find(secret.value), std::string::npos) << "the " << secret.name << " is on standard error";
  }
}

}  // namespace
}  // namespace qel::e2e
