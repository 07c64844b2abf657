/*
 * Gathers evidence of what a run left behind, as text that tests can compare or print. A host's
 * overlay directory becomes a map from path to a description of the entry, and two such maps,
 * taken before and after, are reduced to a list of differences. Processes are found by a shell
 * loop inside the host and by reading /proc on this machine. Polling with a deadline covers what
 * takes a moment to settle.
 */
#include "e2e/host_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "e2e/installer_process.h"

namespace qel::e2e {
namespace {

// The host's own records of who logged in and what ran, which every SSH login adds to, whoever
// logs in: they are not changes that the run makes.
bool isLogOfLogins(const std::string& path) {
  // Paths are relative to the upper directory, hence no leading slash.
  return path == "var/log/wtmp" || path == "var/log/btmp" || path == "var/log/lastlog" ||
         path.starts_with("var/log/journal/");
}

// The package managers' logs, metadata caches and own bookkeeping, which a dry run's simulations
// write to as a real run does: they record and cache, and configure nothing. Opening the RPM
// database or dnf's history leaves SQLite's index and journal files beside them. The directories on
// the way count with them.
bool isPackageManagerRecord(const std::string& path) {
  for (std::string_view record :
       {"var/log/apt/", "var/log/dnf.", "var/log/hawkey.log", "var/log/zypper.log", "var/log/zypp/",
        "var/cache/apt/", "var/cache/dnf/", "var/cache/zypp/", "var/lib/zypp/",
        "var/lib/dnf/history.sqlite-", "var/lib/rpm/rpmdb.sqlite-shm",
        "var/lib/rpm/rpmdb.sqlite-wal"}) {
    // The second test covers parent directories: "var/lib/dnf" is skipped because
    // "var/lib/dnf/history.sqlite-" lies below it. The database "var/lib/dnf/history.sqlite"
    // itself matches neither test and still counts as a change.
    if (path.starts_with(record) || record.starts_with(path + "/")) return true;
  }
  return false;
}

}  // namespace

std::map<std::string, std::string> changes(const std::string& upper) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(upper); it != fs::recursive_directory_iterator();
       ++it) {
    std::string path = fs::relative(it->path(), upper).string();
    // Skips this entry alone; the iterator still descends, so other files below a skipped "var"
    // are seen.
    if (isLogOfLogins(path) || isPackageManagerRecord(path)) continue;
    struct stat info {};
    // lstat describes a symbolic link itself rather than its target. An entry that can no longer
    // be read is left out.
    if (lstat(it->path().c_str(), &info) != 0) continue;
    // The mode includes the file type bits, so a regular file with permissions 644 gives "mode
    // 100644". Times are left out: rewriting a file with the same content is no change.
    std::string entry =
        fmt::format("mode {:o} owner {}:{}", info.st_mode, info.st_uid, info.st_gid);
    if (S_ISREG(info.st_mode)) entry += " content " + readFile(it->path());
    if (S_ISLNK(info.st_mode)) entry += " target " + fs::read_symlink(it->path()).string();
    entries[path] = entry;
  }
  return entries;
}

// Additions and changes come first in path order, then removals. From {a: 1, b: 1} to {b: 2, c: 1}
// it gives "changed b", "added c", "removed a".
std::vector<std::string> differences(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : after) {
    auto old = before.find(path);
    if (old == before.end()) {
      paths.push_back("added " + path);
    } else if (old->second != entry) {
      paths.push_back("changed " + path);
    }
  }
  for (const auto& [path, entry] : before) {
    if (!after.contains(path)) paths.push_back("removed " + path);
  }
  return paths;
}

std::string sessionProcesses(const Testbed& bed, const Host& host) {
  // A process belongs to a login when its cgroup names a session scope. The loop leaves out its
  // own shell, and grep's errors are dropped because a process may end while the loop runs.
  return bed
      .exec(host, R"sh(
for process in /proc/[0-9]*; do
  grep -q '/session-[0-9]*\.scope' "$process/cgroup" 2>/dev/null || continue
  [ "${process#/proc/}" = "$$" ] && continue
  printf '%s %s\n' "${process#/proc/}" "$(tr '\0' ' ' <"$process/cmdline")"
done)sh")
      .standardOutput;
}

std::string sessionProcessesAfterGrace(const Testbed& bed, const Host& host) {
  std::string left;
  // The condition stores each listing in left, so what is returned is the last one seen, empty
  // once all have ended.
  eventually([&] { return (left = sessionProcesses(bed, host)).empty(); }, std::chrono::seconds(10),
             std::chrono::milliseconds(250));
  return left;
}

std::string mainProcess(const Testbed& bed, const Host& host, const std::string& unit) {
  return trimmed(
      bed.exec(host, "systemctl show --property=MainPID --value " + unit).standardOutput);
}

bool eventually(const std::function<bool()>& condition, std::chrono::steady_clock::duration limit,
                std::chrono::steady_clock::duration interval) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // Checked only after the condition has failed, so the condition is asked at least once even
    // with a zero limit, and once more after a sleep that overruns the deadline.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

std::string commandLineOf(const std::filesystem::path& process) {
  return qel::testing::readFile(process / "cmdline");
}

std::string localProcessesOfRun(const Testbed& bed) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    // Process directories have names of digits only; this passes over entries such as "self" and
    // "meminfo".
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string commandLine = commandLineOf(entry.path());
    // A process that has gone gives an empty command line, which matches neither path and is
    // skipped.
    if (commandLine.find(bed.knownHostsFile()) == std::string::npos &&
        commandLine.find(bed.dir() / "ssh-counter") == std::string::npos) {
      continue;
    }
    // Arguments in /proc are separated by NUL bytes, turned into spaces here to make a readable
    // line.
    std::ranges::replace(commandLine, '\0', ' ');
    found += name + " " + commandLine + "\n";
  }
  return found;
}

}  // namespace qel::e2e
