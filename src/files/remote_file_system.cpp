#include "files/remote_file_system.h"

#include <fmt/format.h>

#include "exec/quoting.h"
#include "util/path.h"

namespace qel::files {
namespace {

// Status 1 is the only "no" that cat and test give; everything else that is not 0 is a failure of
// the command or of the way to the host.
constexpr int kNegativeStatus = 1;

// Writes standard input into a new file beside the real one (a symbolic link is followed, as
// readlink -f resolves it) and renames it into place only when every byte the installer sent has
// arrived: a connection that drops mid-transfer ends the input early, and the size check then
// keeps the old file. The trap removes the new file on every way out that did not rename it,
// signals included. The "." printed after the resolved path keeps the command substitution from
// stripping newlines that end a name.
constexpr std::string_view kWriteScript = R"(path={}
parent={}
mode={}
size={}
mkdir -p -- "$parent" || exit
real=$(readlink -f -- "$path" && echo .) ||
  {{ printf '%s: cannot resolve the path\n' "$path" >&2; exit 1; }}
real=${{real%??}}
if [ -e "$real" ] && [ ! -f "$real" ]; then
  printf '%s: not a regular file\n' "$path" >&2; exit 1
fi
tmp=
trap '[ -z "$tmp" ] || rm -f -- "$tmp"' EXIT
trap 'exit 1' HUP INT TERM PIPE
tmp=$(mktemp "${{real%/*}}/.${{real##*/}}.qel-XXXXXX") || exit
cat > "$tmp" || exit
received=$(wc -c < "$tmp") || exit
[ "$received" -eq "$size" ] || {{
  printf '%s: only %s of %s bytes arrived, the file was left unchanged\n' \
    "$path" "$received" "$size" >&2
  exit 1
}}
chmod "$mode" "$tmp" || exit
if [ -e "$real" ]; then chown --reference="$real" -- "$tmp" || exit; fi
mv -f -T -- "$tmp" "$real" || exit
tmp=
)";

}  // namespace

Expected<std::string> RemoteFileSystem::readFile(std::stop_token stop, const std::string& path) {
  exec::Outcome outcome = exec->run(std::move(stop), exec::cmd("cat", path));
  if (outcome.error) return fail(outcome.error);
  if (outcome.result.exitCode == 0) return std::move(outcome.result.standardOutput);
  if (outcome.result.exitCode == kNegativeStatus) return fail(kFileNotFound);
  return fail(exec::commandError("remote read file " + path, outcome));
}

Error RemoteFileSystem::writeFile(std::stop_token stop, const std::string& path,
                                  std::string_view data, FileMode mode) {
  std::string script =
      fmt::format(kWriteScript, exec::shellQuote(path), exec::shellQuote(path::dir(path)),
                  exec::shellQuote(fmt::format("{:04o}", mode & 0777)),
                  exec::shellQuote(std::to_string(data.size())));
  exec::Command command{exec::shellCommand(std::move(script)), {}, {}, std::string(data)};
  return exec::commandError("remote write file", exec->run(std::move(stop), command));
}

Error RemoteFileSystem::mkdirAll(std::stop_token stop, const std::string& path, FileMode) {
  return exec::commandError("remote mkdir",
                            exec->run(std::move(stop), exec::cmd("mkdir", "-p", path)));
}

Expected<bool> RemoteFileSystem::exists(std::stop_token stop, const std::string& path) {
  exec::Outcome outcome = exec->run(std::move(stop), exec::cmd("test", "-e", path));
  if (outcome.error) return fail(outcome.error);
  if (outcome.result.exitCode == 0) return true;
  if (outcome.result.exitCode == kNegativeStatus) return false;
  return fail(exec::commandError("remote test -e " + path, outcome));
}

}  // namespace qel::files
