#include "install/package_database.h"

#include <optional>

#include <fmt/format.h>

#include "exec/command.h"
#include "install/command_failure.h"
#include "platform/family_traits.h"
#include "util/strings.h"

namespace qel::install {
namespace {

constexpr std::string_view kStep = "Repair the package database";
// Both marks are echoed inside single quotes in the script, so neither may contain one.
constexpr std::string_view kJournalMark = "qel-dpkg-journal:";
constexpr std::string_view kLockMark = "qel-dpkg-lock:";
constexpr std::string_view kByHand =
    "repair it on the host with \"dpkg --configure -a\" and run the installer again";

// Finishes configuring what dpkg unpacked, keeping every configuration file as it is and asking
// nothing. The setting travels on the command line: an environment does not reach an SSH target.
exec::Command configureCommand() {
  // Where dpkg has a default answer for a changed configuration file, confdef takes it; confold
  // covers the rest by keeping the installed file.
  return exec::cmd("env", "DEBIAN_FRONTEND=noninteractive", "dpkg", "--force-confdef",
                   "--force-confold", "--configure", "-a");
}

// When both signs are present, only the audit text is given.
std::string damage(const detail::PackageDatabaseState& state) {
  if (!state.audit.empty()) return "dpkg --audit: " + state.audit;
  return "dpkg's journal in /var/lib/dpkg/updates holds unwritten updates";
}

// What the look found; nothing when it could not tell (a host where the look cannot run is left
// to the package steps, which then say what is wrong in the package manager's words).
Expected<std::optional<detail::PackageDatabaseState>> look(Context& ctx) {
  exec::Outcome outcome = ctx.modules.exec->run(
      ctx.stop, exec::query(exec::Command{exec::shellCommand(detail::lookScript()), {}, {}, {}}));
  if (outcome.error) return fail(outcome.error);
  // The script ends in exit 0 whatever its commands found, so another status means that the shell
  // did not get through it, not that the database is damaged.
  if (!outcome.result.ok()) return std::optional<detail::PackageDatabaseState>();
  return detail::parseLook(outcome.result.standardOutput);
}

Change repair(Context& ctx, const detail::PackageDatabaseState& state) {
  switch (detail::decideRepair(state, ctx.vars.boolDefault("package_database_repair", true))) {
    case detail::RepairDecision::kNothingToDo:
      return {};
    case detail::RepairDecision::kLocked:
      return {.error = Error(fmt::format("the package database is being changed by {}: wait until "
                                         "it has ended and run the installer again ({})",
                                         state.lockHolders, damage(state)))};
    case detail::RepairDecision::kRepairTurnedOff:
      return {.error =
                  Error(fmt::format("the package database was left in the middle of a "
                                    "transaction ({}), and package_database_repair is false: {}",
                                    damage(state), kByHand))};
    case detail::RepairDecision::kRepair:
      break;
  }
  if (ctx.dryRun()) return {.changed = true};
  exec::Outcome configured = ctx.modules.exec->run(ctx.stop, configureCommand());
  if (configured.error) return {.error = configured.error};
  Expected<std::optional<detail::PackageDatabaseState>> after = look(ctx);
  if (!after) return {.error = after.error()};
  const bool sound = *after && (*after)->audit.empty();
  if (sound && configured.result.ok()) return {.changed = true};
  return {.changed = true,
          .error = Error(
              fmt::format("dpkg --configure -a did not repair the package database ({}{}): {}",
                          commandFailure(configured.result),
                          *after ? "; " + damage(**after) : std::string(), kByHand))};
}

}  // namespace

Error repairPackageDatabase(Context& ctx) {
  const platform::FamilyTraits* family = platform::familyTraits(ctx.platform.osFamily);
  if (!family || family->packageFormat != platform::PackageFormat::kDeb) return {};
  Expected<std::optional<detail::PackageDatabaseState>> state = look(ctx);
  if (!state) return state.error();
  if (!*state || !(*state)->damaged()) return {};
  return ctx.step(std::string(kStep), [&] { return repair(ctx, **state); });
}

namespace detail {

// Prints the audit text, the journal mark, the journal's file names, the lock mark, then one "pid
// command line" per holder. The awk program remembers the pid from each directory heading of ls
// and prints it at a link to a lock file; sort -u merges a process that holds both locks. Braces
// meant for awk are doubled because the text passes through fmt.
std::string lookScript() {
  // The lock's holders are the processes with one of dpkg's lock files open: apt and dpkg open
  // them only to lock them. One ls over every process's descriptors is far cheaper than a
  // program per process.
  return fmt::format(
      "dpkg --audit 2>&1\n"
      "echo '{0}'\n"
      "ls -A /var/lib/dpkg/updates 2>/dev/null\n"
      "echo '{1}'\n"
      "ls -l /proc/[0-9]*/fd 2>/dev/null | awk '\n"
      "  /^\\/proc\\/[0-9]+\\/fd:$/ {{ pid = $0; sub(/^\\/proc\\//, \"\", pid); sub(/\\/fd:$/, "
      "\"\", pid); next }}\n"
      "  / -> \\/var\\/lib\\/dpkg\\/lock(-frontend)?$/ {{ print pid }}' | sort -u |\n"
      "while read -r pid; do\n"
      "  printf '%s %s\\n' \"$pid\" \"$(tr '\\000' ' ' < /proc/$pid/cmdline 2>/dev/null)\"\n"
      "done\n"
      "exit 0\n",
      kJournalMark, kLockMark);
}

// For example, an empty audit part, "0001" after the journal mark and "1234 apt-get install x"
// after the lock mark give an empty audit, journalPending true and the holder "process 1234
// (apt-get install x)".
std::optional<PackageDatabaseState> parseLook(const std::string& output) {
  std::size_t journal = output.find(std::string(kJournalMark) + "\n");
  std::size_t lock = output.find(std::string(kLockMark) + "\n");
  if (journal == std::string::npos || lock == std::string::npos || lock < journal) {
    return std::nullopt;
  }
  PackageDatabaseState state;
  state.audit = trimSpace(output.substr(0, journal));
  // The extra 1 skips the newline that was searched for together with the mark.
  const std::size_t journalStart = journal + kJournalMark.size() + 1;
  state.journalPending = !trimSpace(output.substr(journalStart, lock - journalStart)).empty();
  std::vector<std::string> holders;
  for (const std::string& line : split(output.substr(lock + kLockMark.size() + 1), '\n')) {
    std::string_view text = trimSpace(line);
    if (text.empty()) continue;
    std::size_t space = text.find(' ');
    // Without a space, as when the command line could not be read, substr takes the whole text as
    // the pid.
    std::string_view pid = text.substr(0, space);
    std::string_view command = space == std::string_view::npos ? "" : trimSpace(text.substr(space));
    holders.push_back(command.empty() ? fmt::format("process {}", pid)
                                      : fmt::format("process {} ({})", pid, command));
  }
  state.lockHolders = join(holders, ", ");
  return state;
}

// The order matters: a held lock on an undamaged database is no obstacle, and on a damaged one it
// outranks the operator's setting.
RepairDecision decideRepair(const PackageDatabaseState& state, bool repairAllowed) {
  if (!state.damaged()) return RepairDecision::kNothingToDo;
  if (!state.lockHolders.empty()) return RepairDecision::kLocked;
  return repairAllowed ? RepairDecision::kRepair : RepairDecision::kRepairTurnedOff;
}

}  // namespace detail

}  // namespace qel::install
