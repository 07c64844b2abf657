#pragma once

#include <optional>
#include <string>

#include "install/context.h"
#include "util/error.h"

namespace qel::install {

// Before the first package step of a component on a Debian-family target: when dpkg's database was
// left in the middle of a transaction (an interrupted run, a killed package manager), the step
// "Repair the package database" runs dpkg --configure -a, which finishes configuring what was
// unpacked and removes nothing, and reports an update. No step appears when there is nothing to
// repair. The step fails, touching nothing, when a live process holds dpkg's lock (it may be in
// the middle of its own transaction) or when package_database_repair is false; it also fails when
// dpkg --configure -a leaves dpkg --audit with something to say. A dry run only looks. A host
// where the look cannot run is left to the package steps, which then say what is wrong.
//
// The RedHat and SUSE families are left alone: rpm records a package before its scriptlets run and
// neither dnf nor zypper reports an interrupted transaction, so there is nothing to detect there.
Error repairPackageDatabase(Context& ctx);

// Pieces open to the tests.
namespace detail {

// What a look at dpkg's database found.
struct PackageDatabaseState {
  // What dpkg --audit said, trimmed; empty when it found nothing.
  std::string audit{};
  // dpkg's journal (/var/lib/dpkg/updates) holds updates not yet written into the database.
  bool journalPending = false;
  // The live processes that hold dpkg's lock, as "1234 (apt-get install x)"; empty when none.
  std::string lockHolders{};

  // Left in the middle of a transaction: dpkg --audit has something to say or the journal is not
  // empty.
  bool damaged() const { return !audit.empty() || journalPending; }
};

enum class RepairDecision {
  kNothingToDo,
  kRepair,
  // The database is being changed right now, or was left mid-transaction with a live process
  // holding the lock: not to be touched.
  kLocked,
  // Left mid-transaction, and the operator turned the repair off.
  kRepairTurnedOff,
};

// The script that looks at the database, as one query, and the reading of its output; nothing
// when the output is not the script's.
std::string lookScript();
std::optional<PackageDatabaseState> parseLook(const std::string& output);

RepairDecision decideRepair(const PackageDatabaseState& state, bool repairAllowed);

}  // namespace detail

}  // namespace qel::install
