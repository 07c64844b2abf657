/*
 * Checks how a Debian host's interrupted dpkg transaction is found and repaired. parseLook turns
 * the output of one look at the host into a state, and decideRepair turns that state and the
 * package_database_repair setting into a decision; both are tested on made-up text. The look
 * script also runs for real on this machine where the lock file can be opened. The remaining tests
 * install a whole Node on a FakeTarget with a damaged database and check where the repair step
 * stands and what stops it.
 */
#include "install/package_database.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec/local_executor.h"
#include "install/node_installer.h"
#include "support/error_matchers.h"
#include "support/fake_target.h"
#include "support/install_context.h"
#include "support/report_lines.h"
#include "util/file_descriptor.h"

namespace qel::install {
namespace {

using detail::PackageDatabaseState;
using detail::RepairDecision;
using qel::testing::FakeTarget;
using qel::testing::stepLines;
using qel::testing::Succeeded;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// There is no newline at the end: the cases add one to the output, and the parsed audit is
// expected without it.
constexpr std::string_view kHalfConfigured =
    "The following packages are only half configured, probably due to problems\n"
    "configuring them the first time.  The configuration should be retried using\n"
    "dpkg --configure <package> or the configure menu option in dselect:\n"
    " mervanth-node        stand-in backup Node";

// Text before the journal marker is the audit, lines between the markers are journal files, and
// lines after the lock marker are holders, each a process id and its command line. "77 \n78 dpkg
// --configure --pending" becomes "process 77, process 78 (dpkg --configure --pending)", without
// brackets where the command line is empty. A holder alone is no reason to act on a sound
// database, but with damage present it blocks the repair.
TEST(PackageDatabaseTest, ReadsTheLookAndDecides) {
  const std::string clean = "qel-dpkg-journal:\nqel-dpkg-lock:\n";
  struct Case {
    const char* name;
    std::string output;
    bool repairAllowed;
    PackageDatabaseState state;
    RepairDecision decision;
  } cases[] = {
      {"sound", clean, true, {}, RepairDecision::kNothingToDo},
      {"sound, a package manager at work",
       "qel-dpkg-journal:\nqel-dpkg-lock:\n812 apt-get -y install x\n",
       true,
       {.lockHolders = "process 812 (apt-get -y install x)"},
       RepairDecision::kNothingToDo},
      {"half configured",
       std::string(kHalfConfigured) + "\n" + clean,
       true,
       {.audit = std::string(kHalfConfigured)},
       RepairDecision::kRepair},
      {"journal only",
       "qel-dpkg-journal:\n0000\n0001\ntmp.i\nqel-dpkg-lock:\n",
       true,
       {.journalPending = true},
       RepairDecision::kRepair},
      {"repair turned off",
       "qel-dpkg-journal:\n0000\nqel-dpkg-lock:\n",
       false,
       {.journalPending = true},
       RepairDecision::kRepairTurnedOff},
      {"mid-transaction with a live holder",
       std::string(kHalfConfigured) +
           "\nqel-dpkg-journal:\n0000\nqel-dpkg-lock:\n77 \n78 dpkg --configure --pending\n",
       true,
       {.audit = std::string(kHalfConfigured),
        .journalPending = true,
        .lockHolders = "process 77, process 78 (dpkg --configure --pending)"},
       RepairDecision::kLocked},
  };
  for (const Case& c : cases) {
    std::optional<PackageDatabaseState> read = detail::parseLook(c.output);
    ASSERT_TRUE(read) << c.name;
    const PackageDatabaseState& state = *read;
    EXPECT_EQ(state.audit, c.state.audit) << c.name;
    EXPECT_EQ(state.journalPending, c.state.journalPending) << c.name;
    EXPECT_EQ(state.lockHolders, c.state.lockHolders) << c.name;
    EXPECT_EQ(detail::decideRepair(state, c.repairAllowed), c.decision) << c.name;
  }
  // Output that is not the look's tells nothing.
  EXPECT_FALSE(detail::parseLook("sh: 1: dpkg: Permission denied\n"));
  EXPECT_FALSE(detail::parseLook(""));
}

// The look itself on this machine: a process that holds dpkg's lock file open is named with its
// command line. Opening the file for reading takes no lock, so dpkg here is not disturbed.
TEST(PackageDatabaseTest, TheLookNamesTheProcessesThatHoldTheLockFile) {
  const char* lockFile = "/var/lib/dpkg/lock-frontend";
  // The descriptor has to stay open until the look has run. O_CLOEXEC keeps it out of the shell
  // started below, which would otherwise hold the file too.
  FileDescriptor held(::open(lockFile, O_RDONLY | O_CLOEXEC));
  if (!held.valid()) GTEST_SKIP() << lockFile << " cannot be opened here";
  exec::Outcome look = exec::LocalExecutor().run(
      {}, exec::Command{exec::shellCommand(detail::lookScript()), {}, {}, {}});
  ASSERT_THAT(look.error, Succeeded());
  ASSERT_EQ(look.result.exitCode, 0) << look.result.standardError;
  std::optional<PackageDatabaseState> state = detail::parseLook(look.result.standardOutput);
  ASSERT_TRUE(state) << look.result.standardOutput;
  // Other processes may have the file open at the same time, so only this one's entry is looked
  // for; the bracket after the id requires that its command line was read.
  EXPECT_THAT(state->lockHolders, HasSubstr(fmt::format("process {} (", ::getpid())));
}

struct RepairRun {
  std::string report;
  Error error;
};

// The two mandatory variables are set last and replace any given by the caller. The whole
// installer runs, so the repair is seen at its real place among the steps.
RepairRun installNode(FakeTarget& target, config::Vars vars = {}, bool dryRun = false) {
  vars.set("server_fqdn", "server1.example.test");
  vars.set("admin_pass", "N3w-admin!");
  std::ostringstream out;
  Context ctx = qel::testing::fakeContext(target, config::ComponentName::kNode, vars, out, dryRun);
  Error error = NodeInstaller().run(ctx);
  return {out.str(), error};
}

bool ranConfigure(const FakeTarget& target) {
  for (const std::string& line : target.lines()) {
    // The match includes the env prefix, so a command that merely mentions dpkg does not count as
    // a repair.
    if (line.starts_with("env DEBIAN_FRONTEND=noninteractive dpkg ")) return true;
  }
  return false;
}

const std::string kRepaired = stepLines("backup1", "Repair the package database", "updated");
const std::string kRepairFailed = stepLines("backup1", "Repair the package database", "failed");

TEST(PackageDatabaseTest, RepairsBeforeTheFirstPackageStepAndOnlyWhenNeeded) {
  FakeTarget target(FakeTarget::debian12());
  target.dpkgAudit = std::string(kHalfConfigured);
  target.dpkgJournalPending = true;
  RepairRun first = installNode(target);
  ASSERT_THAT(first.error, Succeeded());
  // The three lines are joined, so the repair must stand directly between adding the repository
  // and refreshing the metadata.
  EXPECT_THAT(first.report,
              HasSubstr(stepLines("backup1", "Add package repository", "updated") + kRepaired +
                        stepLines("backup1", "Refresh package metadata", "updated")));
  EXPECT_TRUE(ranConfigure(target));

  // Without this the repair command of the first run would still be listed and the last check
  // would fail. The second run finds the database repaired and does not report the step at all.
  target.clearCommands();
  RepairRun second = installNode(target);
  ASSERT_THAT(second.error, Succeeded());
  EXPECT_THAT(second.report, ::testing::Not(HasSubstr("Repair the package database")));
  EXPECT_FALSE(ranConfigure(target));
}

// Every case starts with unwritten journal updates and differs in what stands in the way: a lock
// holder, the setting, a dry run or a repair that does not help. An empty error marks the dry run,
// which reports the repair as "updated" but leaves the journal pending.
TEST(PackageDatabaseTest, TouchesNothingWhenItMustNotOrCannot) {
  struct Case {
    const char* name;
    std::string lockHolder;
    bool repairFails;
    ValueMap vars;
    bool dryRun;
    std::string error;
  } cases[] = {
      {"a live process holds the lock",
       "4321 apt-get -y install unattended",
       false,
       {},
       false,
       "Repair the package database: the package database is being changed by process 4321 "
       "(apt-get -y install unattended): wait until it has ended and run the installer again "
       "(dpkg's journal in /var/lib/dpkg/updates holds unwritten updates)"},
      {"repair turned off",
       "",
       false,
       {{"package_database_repair", false}},
       false,
       "Repair the package database: the package database was left in the middle of a "
       "transaction (dpkg's journal in /var/lib/dpkg/updates holds unwritten updates), and "
       "package_database_repair is false: repair it on the host with \"dpkg --configure -a\" and "
       "run the installer again"},
      {"dry run", "", false, {}, true, ""},
      {"the repair leaves damage",
       "",
       true,
       {},
       false,
       "Repair the package database: dpkg --configure -a did not repair the package database (exit "
       "code 1: dpkg: error processing package mervanth-node; dpkg's journal in "
       "/var/lib/dpkg/updates holds unwritten updates): repair it on the host with \"dpkg "
       "--configure -a\" and run the installer again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTarget target(FakeTarget::debian12());
    target.dpkgJournalPending = true;
    target.dpkgLockHolder = c.lockHolder;
    target.dpkgRepairFails = c.repairFails;
    RepairRun run = installNode(target, config::Vars(c.vars), c.dryRun);
    if (c.error.empty()) {
      ASSERT_THAT(run.error, Succeeded());
      EXPECT_THAT(run.report, HasSubstr(kRepaired));
      EXPECT_FALSE(ranConfigure(target));
      EXPECT_TRUE(target.dpkgJournalPending);
      continue;
    }
    EXPECT_EQ(run.error.message(), c.error);
    EXPECT_THAT(run.report, ::testing::EndsWith(kRepairFailed));
    // Only the case whose repair fails gets as far as running dpkg --configure; a lock holder or
    // the setting ends the run before it.
    EXPECT_EQ(ranConfigure(target), c.repairFails);
    // After a failed repair step no package command may follow, since the step is there to come
    // before the first of them.
    EXPECT_THAT(target.lines(), ::testing::Not(::testing::Contains(StartsWith("apt-get"))));
  }
}

// RPM hosts record a package before its scriptlets run and report no interrupted transaction:
// nothing is looked at there.
TEST(PackageDatabaseTest, LeavesTheRPMFamiliesAlone) {
  FakeTarget target(FakeTarget::rocky9());
  ASSERT_THAT(installNode(target).error, Succeeded());
  // Searches the commands of a complete installation, so even a look that changes nothing would be
  // noticed.
  EXPECT_THAT(target.lines(), ::testing::Not(::testing::Contains(HasSubstr("dpkg"))));
}

}  // namespace
}  // namespace qel::install
